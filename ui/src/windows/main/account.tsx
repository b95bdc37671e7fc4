import { useState } from 'preact/hooks';
import type { Client } from '../../bridge/client';
import type { MainCommands } from '../../bridge/main-commands';
import type { AppInfo } from '../../bridge/types';
import { failureText } from '../../i18n/catalogue';
import { meRequest, readMeEmail, serviceWebUrl } from '../../logic/account';
import { useOnOpen } from '../../ui/hooks';
import { mainText } from '../../i18n/main';

export function AccountSection({ client, commands, info }: { client: Client; commands: MainCommands; info: AppInfo }) {
  const [email, setEmail] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useOnOpen(client, () => {
    void client.apiFetch(meRequest(info.base_url)).then((answer) => answer.ok && setEmail(readMeEmail(answer.value)));
  });
  const signOut = async () => {
    setError(null);
    const answer = await commands.signOut();
    // Signed out: "session://changed" takes the window to the sign-in page.
    if (!answer.ok) setError(failureText(answer.error));
  };
  const openWeb = async () => {
    setError(null);
    const answer = await commands.openExternal(serviceWebUrl(info.base_url));
    if (!answer.ok) setError(failureText(answer.error));
  };
  return (
    <div class="stack">
      <section class="card stack" aria-labelledby="account-heading">
        <h2 id="account-heading">{mainText.account.heading}</h2>
        <p>{email ? mainText.account.signedInAs(email) : mainText.account.signedIn}</p>
        <button type="button" onClick={signOut}>
          {mainText.account.signOut}
        </button>
      </section>
      <section class="card stack" aria-labelledby="about-heading">
        <h2 id="about-heading">{mainText.about.heading}</h2>
        <p>{mainText.about.version(info.version)}</p>
        <p class="muted">{mainText.about.device(info.device.name)}</p>
        <button type="button" onClick={openWeb}>
          {mainText.about.openWeb}
        </button>
      </section>
      {error && (
        <p role="alert" class="error">
          {error}
        </p>
      )}
    </div>
  );
}
