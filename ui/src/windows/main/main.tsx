import { render } from 'preact';
import { useMemo, useRef, useState } from 'preact/hooks';
import type { Mount } from '../../boot';
import type { Client } from '../../bridge/client';
import { MainCommands } from '../../bridge/main-commands';
import type { AppInfo } from '../../bridge/types';
import { text } from '../../i18n/catalogue';
import { useEvent, useSession } from '../../ui/hooks';
import { AccountSection } from './account';
import { SignIn } from './sign-in';
import { SettingsSection } from './settings';
import { TodaySection } from './today';
import { mainText } from '../../i18n/main';

export const SECTIONS = ['today', 'settings', 'account'] as const;
export type Section = (typeof SECTIONS)[number];

const SECTION_NAMES: Record<Section, string> = mainText.main.sections;

// The section a "navigate" path opens; unknown paths open the first one.
export function sectionForPath(path: string): Section {
  const first = path.replace(/^\/+/, '').split(/[/?#]/)[0] ?? '';
  return (SECTIONS as readonly string[]).includes(first) ? (first as Section) : 'today';
}

function Main({ client, info }: { client: Client; info: AppInfo }) {
  const commands = useMemo(() => new MainCommands(client), [client]);
  const session = useSession(client);
  const [section, setSection] = useState<Section>('today');
  const heading = useRef<HTMLHeadingElement>(null);

  useEvent(client, 'navigate', ({ path }) => {
    setSection(sectionForPath(path));
    heading.current?.focus();
  });

  if (session === null) {
    return (
      <main class="page">
        <p role="status">{text.loading}</p>
      </main>
    );
  }
  if (session.state === 'signed_out') {
    return <SignIn client={client} commands={commands} info={info} reason={session.reason} />;
  }
  return (
    <div class="page">
      <header class="row spread">
        <h1 ref={heading} tabIndex={-1}>
          {mainText.main.heading}
        </h1>
        <nav aria-label={mainText.main.nav}>
          <ul class="tabs">
            {SECTIONS.map((s) => (
              <li key={s}>
                <button type="button" aria-current={s === section ? 'page' : undefined} onClick={() => setSection(s)}>
                  {SECTION_NAMES[s]}
                </button>
              </li>
            ))}
          </ul>
        </nav>
      </header>
      <main aria-label={SECTION_NAMES[section]}>
        {section === 'today' && <TodaySection client={client} commands={commands} />}
        {section === 'settings' && <SettingsSection client={client} commands={commands} />}
        {section === 'account' && <AccountSection client={client} commands={commands} info={info} />}
      </main>
    </div>
  );
}

export const mount: Mount = (root, client, info) => render(<Main client={client} info={info} />, root);
