import { render } from 'preact';
import type { Mount } from '../../boot';
import type { Client } from '../../bridge/client';
import { text } from '../../i18n/catalogue';
import { useMinuteClock, useTrackerStatus } from '../../ui/hooks';
import { StatusLine } from '../../ui/StatusLine';

// A stand-in until the main window's pages arrive: the tracking state only.
function Main({ client }: { client: Client }) {
  const { tracker } = useTrackerStatus(client);
  const now = useMinuteClock();
  return (
    <main class="stack" style={{ padding: '24px' }}>
      <h1>{text.main.heading}</h1>
      <StatusLine status={tracker} now={now} />
      <p class="muted">{text.main.placeholder}</p>
    </main>
  );
}

export const mount: Mount = (root, client) => render(<Main client={client} />, root);
