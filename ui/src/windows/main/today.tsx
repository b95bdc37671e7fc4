import { useEffect, useRef, useState } from 'preact/hooks';
import type { Client } from '../../bridge/client';
import type { MainCommands } from '../../bridge/main-commands';
import type { RecentEvent } from '../../bridge/main-types';
import { failureText, text } from '../../i18n/catalogue';
import { eventRows, groupByDay, type EventRow } from '../../logic/events';
import { PAUSE_CHOICES, pauseArgs, trackingText, type PauseChoice } from '../../logic/pause';
import { useEvent, useMinuteClock, useOnOpen, useTrackerStatus } from '../../ui/hooks';
import { StatusLine } from '../../ui/StatusLine';
import { mainText } from '../../i18n/main';

export const RECENT_LIMIT = 500;

export function TodaySection({ client, commands }: { client: Client; commands: MainCommands }) {
  return (
    <div class="stack">
      <Tracking client={client} />
      <Notices client={client} />
      <RecentEvents client={client} commands={commands} />
    </div>
  );
}

// The status and pause controls; the only part of the page a status event re-renders.
function Tracking({ client }: { client: Client }) {
  const { tracker, set } = useTrackerStatus(client);
  const now = useMinuteClock();
  const [error, setError] = useState<string | null>(null);
  const busy = useRef(false);
  const resume = useRef<HTMLButtonElement>(null);
  const firstPause = useRef<HTMLButtonElement>(null);
  const moveFocus = useRef<'resume' | 'pause' | null>(null);

  // The pressed control is replaced by its opposite: the keyboard goes with it.
  useEffect(() => {
    const target = moveFocus.current === 'resume' ? resume.current : moveFocus.current === 'pause' ? firstPause.current : null;
    if (target) {
      target.focus();
      moveFocus.current = null;
    }
  });

  const act = async (call: () => ReturnType<Client['trackingResume']>, focus: 'resume' | 'pause') => {
    if (busy.current) return;
    busy.current = true;
    setError(null);
    const answer = await call();
    busy.current = false;
    if (!answer.ok) return setError(failureText(answer.error));
    moveFocus.current = focus;
    set(answer.value);
  };
  const pause = (choice: PauseChoice) => act(() => client.trackingPause(pauseArgs(choice)), 'resume');

  return (
    <section class="card stack" aria-labelledby="tracking-heading">
      <h2 id="tracking-heading">{text.pause.heading}</h2>
      <StatusLine status={tracker} now={now} />
      {tracker?.state === 'paused' ? (
        <button ref={resume} type="button" class="primary" aria-label={text.pause.resumeName(trackingText(tracker, now))} onClick={() => act(() => client.trackingResume(), 'pause')}>
          {text.pause.resume}
        </button>
      ) : (
        <div class="row" role="group" aria-labelledby="tracking-heading">
          {PAUSE_CHOICES.map((choice, i) => (
            <button
              key={choice}
              ref={i === 0 ? firstPause : undefined}
              type="button"
              disabled={tracker?.state === 'disabled'}
              aria-label={text.pause.choiceName[choice]}
              onClick={() => pause(choice)}
            >
              {text.pause.choices[choice]}
            </button>
          ))}
        </div>
      )}
      {error && (
        <p role="alert" class="error">
          {error}
        </p>
      )}
    </section>
  );
}

interface Notice {
  id: number;
  text: string;
}

// What the native side did with a nudge's or a countdown's answer, as its events tell it.
function Notices({ client }: { client: Client }) {
  const [notices, setNotices] = useState<Notice[]>([]);
  const next = useRef(0);
  const add = (line: string) => setNotices((list) => [{ id: next.current++, text: line }, ...list].slice(0, 5));
  useEvent(client, 'nudge://action', (p) => add(mainText.notices.nudge(p.action)));
  useEvent(client, 'countdown://shown', (p) => add(mainText.notices.countdownShown(p.key)));
  useEvent(client, 'countdown://answer', (p) => add(mainText.notices.countdownAnswer(p.key, p.answer)));
  useEvent(client, 'live://message', () => add(mainText.notices.live));
  if (notices.length === 0) return null;
  return (
    <section class="card stack" aria-labelledby="notices-heading">
      <h2 id="notices-heading">{mainText.notices.heading}</h2>
      <ul class="plain">
        {notices.map((n) => (
          <li key={n.id}>{n.text}</li>
        ))}
      </ul>
    </section>
  );
}

type Loaded = { state: 'loading' } | { state: 'failed'; message: string } | { state: 'ready'; rows: EventRow[] };

// Rendering 500 rows is measured from the answer to the next frame (the browser tests read it).
function markRendered(): void {
  requestAnimationFrame(() => {
    performance.measure('uvy-recent-events', 'uvy-recent-events-answer');
  });
}

function RecentEvents({ client, commands }: { client: Client; commands: MainCommands }) {
  const [loaded, setLoaded] = useState<Loaded>({ state: 'loading' });
  const now = useMinuteClock();
  const rendered = useRef(false);

  const load = async () => {
    const answer = await commands.recentEvents(RECENT_LIMIT);
    performance.clearMarks('uvy-recent-events-answer');
    performance.clearMeasures('uvy-recent-events');
    performance.mark('uvy-recent-events-answer');
    rendered.current = false;
    setLoaded(answer.ok ? { state: 'ready', rows: eventRows(answer.value as RecentEvent[]) } : { state: 'failed', message: failureText(answer.error) });
  };
  useOnOpen(client, () => void load());
  // After a resync the service's and the outbox's views may have moved on.
  useEvent(client, 'live://state', (live) => {
    if (live.resync) void load();
  });
  useEffect(() => {
    if (loaded.state !== 'loading' && !rendered.current) {
      rendered.current = true;
      markRendered();
    }
  }, [loaded]);

  return (
    <section class="card stack" aria-labelledby="events-heading">
      <div class="row spread">
        <h2 id="events-heading">{mainText.events.heading}</h2>
        <button type="button" onClick={() => void load()}>
          {mainText.events.reload}
        </button>
      </div>
      {loaded.state === 'loading' && <p class="muted">{text.loading}</p>}
      {loaded.state === 'failed' && (
        <p role="alert" class="error">
          {loaded.message}
        </p>
      )}
      {loaded.state === 'ready' && loaded.rows.length === 0 && <p class="muted">{mainText.events.empty}</p>}
      {loaded.state === 'ready' &&
        groupByDay(loaded.rows, now).map((group) => (
          <div key={group.key} class="stack">
            <h3 class="day">{group.label}</h3>
            <ol class="events">
              {group.rows.map((row) => (
                <li key={row.key} class="event">
                  <time dateTime={row.datetime} class="timer">
                    {row.time}
                  </time>
                  <span class="kind">{row.kind}</span>
                  <span class="title">{row.title}</span>
                  <span class="muted timer">{row.duration}</span>
                  {row.detail.length > 0 && <span class="muted detail">{row.detail.join(' · ')}</span>}
                  {!row.uploaded && <span class="muted detail">{mainText.events.waiting}</span>}
                </li>
              ))}
            </ol>
          </div>
        ))}
    </section>
  );
}
