import { render } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Mount } from '../../boot';
import type { Client } from '../../bridge/client';
import type { Fit, MeetingApp, MeetingStatus, MeetingUploadStatus, MeetingWatch } from '../../bridge/types';
import { failureText, text } from '../../i18n/catalogue';
import { DEFAULT_WATCH, EMPTY_UPLOAD, meetingView, nextFit, type MeetingView } from '../../logic/meeting';
import { useEvent, useOnOpen } from '../../ui/hooks';
import { Switch } from '../../ui/Switch';

const appName = (app: MeetingApp | null) => (app ? text.meeting.apps[app] : null);

function Settings({ watch, onChange, onDone }: { watch: MeetingWatch; onChange: (w: MeetingWatch) => void; onDone: () => void }) {
  const first = useRef<HTMLDivElement>(null);
  useEffect(() => first.current?.querySelector('button')?.focus(), []);
  const toggle = (key: keyof MeetingWatch) => (next: boolean) => onChange({ ...watch, [key]: next });
  return (
    <div class="stack" role="group" aria-labelledby="meeting-settings-heading">
      <h1 id="meeting-settings-heading">{text.meeting.settings.heading}</h1>
      <div ref={first}>
        <Switch label={text.meeting.settings.on} checked={watch.on} onChange={toggle('on')} />
        <Switch label={text.meeting.settings.teams} checked={watch.teams} onChange={toggle('teams')} />
        <Switch label={text.meeting.settings.zoom} checked={watch.zoom} onChange={toggle('zoom')} />
        <Switch label={text.meeting.settings.live_captions} checked={watch.live_captions} onChange={toggle('live_captions')} />
      </div>
      <p class="muted">{text.meeting.settings.hint}</p>
      <div class="row">
        <button type="button" class="primary" onClick={onDone}>
          {text.meeting.settings.done}
        </button>
      </div>
    </div>
  );
}

function Widget({ view, onCapture, onIgnore, onDismiss }: { view: MeetingView; onCapture: () => void; onIgnore: () => void; onDismiss: () => void }) {
  switch (view.kind) {
    case 'offer': {
      const app = appName(view.app);
      return (
        <div class="stack">
          <p role="status" class="status-line">
            {app ? text.meeting.inCall(app) : text.meeting.inCallUntitled}
          </p>
          {view.title && <p class="muted">{view.title}</p>}
          <div class="row">
            <button type="button" class="primary" onClick={onCapture}>
              {text.meeting.capture}
            </button>
            <button type="button" onClick={onIgnore}>
              {text.meeting.ignore}
            </button>
          </div>
        </div>
      );
    }
    case 'capturing':
      return (
        <p role="status" class="status-line">
          {text.meeting.capturing(appName(view.app) ?? text.meeting.apps.live_captions)}
        </p>
      );
    case 'captions_gone':
      return <p role="status">{text.meeting.captionsGone[view.by]}</p>;
    case 'gone':
      return (
        <div class="stack">
          <p role="status">{text.meeting.gone[view.why]}</p>
          <div class="row">
            <button type="button" onClick={onDismiss}>
              {text.meeting.dismiss}
            </button>
          </div>
        </div>
      );
    case 'offline':
      return <p role="status">{text.meeting.offline(view.waiting)}</p>;
    case 'waiting':
      return (
        <p role="status" class="timer">
          {text.meeting.waiting(view.waiting)}
        </p>
      );
    default:
      return null;
  }
}

function Meeting({ client }: { client: Client }) {
  const [watch, setWatch] = useState<MeetingWatch>(DEFAULT_WATCH);
  const [status, setStatus] = useState<MeetingStatus | null>(null);
  const [upload, setUpload] = useState<MeetingUploadStatus>(EMPTY_UPLOAD);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [dismissedGone, setDismissedGone] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const panel = useRef<HTMLElement>(null);
  const lastFit = useRef<Fit | null>(null);

  useOnOpen(client, () => {
    void client.meetingState().then((answer) => {
      if (!answer.ok) return;
      setWatch(answer.value.watch);
      setStatus(answer.value.status);
      setUpload(answer.value.upload);
    });
  });
  useEvent(client, 'meeting://state', setStatus);
  useEvent(client, 'meeting://upload', setUpload);
  useEvent(client, 'meeting://settings', () => setSettingsOpen(true));

  const view = meetingView({ watch, status, upload, settingsOpen, dismissedGone });
  const visible = view.kind !== 'hidden' || error !== null;

  // The window takes the panel's size and hides itself when there is nothing to show.
  useLayoutEffect(() => {
    const el = panel.current;
    if (!el) return;
    const fit = () => {
      const rect = el.getBoundingClientRect();
      const next = nextFit(lastFit.current, visible, rect.width, rect.height);
      if (!next) return;
      lastFit.current = next;
      void client.meetingWindowFit(next);
    };
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(el);
    return () => observer.disconnect();
  }, [client, visible]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && settingsOpen) {
        event.preventDefault();
        setSettingsOpen(false);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [settingsOpen]);

  const saveWatch = async (next: MeetingWatch) => {
    setWatch(next);
    const answer = await client.meetingWatchSet(next);
    if (answer.ok) setWatch(answer.value);
    else setError(failureText(answer.error));
  };
  const capture = async () => {
    const answer = await client.meetingSwitchOn(watch.live_captions);
    setError(answer.ok ? null : failureText(answer.error));
  };
  const ignore = () => void client.meetingIgnore();

  return (
    <main ref={panel} class={visible ? 'panel meeting' : 'meeting'} aria-label={text.meeting.region}>
      {view.kind !== 'settings' && <h1 class="visually-hidden">{text.meeting.region}</h1>}
      {view.kind === 'settings' ? (
        <Settings watch={view.watch} onChange={(w) => void saveWatch(w)} onDone={() => setSettingsOpen(false)} />
      ) : (
        <Widget
          view={view}
          onCapture={() => void capture()}
          onIgnore={ignore}
          onDismiss={() => setDismissedGone(upload.gone?.meeting_id ?? null)}
        />
      )}
      {error && (
        <p role="alert" class="error">
          {error}
        </p>
      )}
    </main>
  );
}

export const mount: Mount = (root, client) => render(<Meeting client={client} />, root);
