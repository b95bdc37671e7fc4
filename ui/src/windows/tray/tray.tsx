import { render } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Mount } from '../../boot';
import type { Client } from '../../bridge/client';
import type { LiveStateName, TrackerStatus, UploadStatus } from '../../bridge/types';
import { failureText, text } from '../../i18n/catalogue';
import { whenText } from '../../logic/format';
import { windowKey } from '../../logic/keys';
import { PAUSE_CHOICES, pauseArgs, trackingText, type PauseChoice } from '../../logic/pause';
import { useEvent, useMinuteClock, useOnOpen, useSession, useTrackerStatus } from '../../ui/hooks';
import { StatusLine } from '../../ui/StatusLine';

function uploadLine(upload: UploadStatus | null, tracker: TrackerStatus | null, now: number): string[] {
  const lines: string[] = [];
  if (upload?.last_error) {
    lines.push(text.upload.failed(upload.last_error));
    if (upload.retry_at_ms !== null) lines.push(text.upload.retry(whenText(upload.retry_at_ms, now)));
  } else if (upload?.last_upload_at_ms != null) {
    lines.push(text.upload.last(whenText(upload.last_upload_at_ms, now)));
  } else if (upload) {
    lines.push(text.upload.never);
  }
  if (tracker && tracker.pending_events > 0) lines.push(text.upload.pending(tracker.pending_events));
  return lines;
}

function Tray({ client }: { client: Client }) {
  const { tracker, upload, set } = useTrackerStatus(client);
  const session = useSession(client);
  const [live, setLive] = useState<LiveStateName | null>(null);
  const [error, setError] = useState<string | null>(null);
  const busy = useRef(false);
  const now = useMinuteClock();
  const resume = useRef<HTMLButtonElement>(null);
  const firstPause = useRef<HTMLButtonElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const moveFocus = useRef<'resume' | 'pause' | null>(null);

  useEvent(client, 'live://state', (payload) => setLive(payload.state));
  useEvent(client, 'navigate', () => heading.current?.focus());
  useOnOpen(client, () => setError(null));

  // After a pause or a resume the pressed control is gone: the focus goes to the one that
  // replaced it, so the keyboard stays in the panel (right after the render, not a frame later).
  useLayoutEffect(() => {
    if (moveFocus.current === 'resume' && resume.current) resume.current.focus();
    if (moveFocus.current === 'pause' && firstPause.current) firstPause.current.focus();
    if ((moveFocus.current === 'resume' && resume.current) || (moveFocus.current === 'pause' && firstPause.current)) moveFocus.current = null;
  });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (windowKey(event) === 'hide') {
        event.preventDefault();
        void client.hideWindow();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [client]);

  // Controls stay enabled while a call runs (disabling the pressed one would drop the focus);
  // a second press meanwhile is ignored.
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
  const show = async (window: 'main' | 'quick_log') => {
    const answer = await client.windowShow(window);
    if (!answer.ok) setError(failureText(answer.error));
  };

  const signedOut = session?.state === 'signed_out';
  const paused = tracker?.state === 'paused';
  return (
    <main class="panel stack" aria-labelledby="tray-heading">
      <h1 id="tray-heading" ref={heading} tabIndex={-1}>
        {text.appName}
      </h1>
      {signedOut ? (
        <div class="stack">
          <p role="status" class="status-line">
            {text.session.signedOut}
          </p>
          <p class="muted">{text.session.reasons[session.reason] ?? text.session.signInHint}</p>
        </div>
      ) : (
        <div class="stack">
          <StatusLine status={tracker} now={now} />
          {uploadLine(upload, tracker, now).map((line) => (
            <p class="muted timer" key={line}>
              {line}
            </p>
          ))}
          {live && <p class="muted">{text.live[live]}</p>}
          {paused ? (
            <button
              ref={resume}
              type="button"
              class="primary"
              aria-label={text.pause.resumeName(trackingText(tracker, now))}
              onClick={() => act(() => client.trackingResume(), 'pause')}
            >
              {text.pause.resume}
            </button>
          ) : (
            <div role="group" aria-labelledby="pause-heading">
              <h2 id="pause-heading">{text.pause.heading}</h2>
              <div class="row">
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
            </div>
          )}
        </div>
      )}
      {error && (
        <p role="alert" class="error">
          {error}
        </p>
      )}
      <div class="row">
        <button type="button" onClick={() => show('main')}>
          {text.actions.openMain}
        </button>
        {!signedOut && (
          <button type="button" onClick={() => show('quick_log')}>
            {text.actions.quickLog}
          </button>
        )}
      </div>
    </main>
  );
}

export const mount: Mount = (root, client) => render(<Tray client={client} />, root);
