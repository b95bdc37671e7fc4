import { useEffect, useRef, useState } from 'preact/hooks';
import type { Client } from '../bridge/client';
import type { EventPayloads, SessionStatus, TrackerStatus, UploadStatus } from '../bridge/types';

// Follows one event for the life of the component; the handler may change between renders.
export function useEvent<E extends keyof EventPayloads>(
  client: Client,
  event: E,
  handler: (payload: EventPayloads[E]) => void,
): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => client.on(event, (payload) => latest.current(payload)), [client, event]);
}

// Runs each time the event stream attaches: the window's moment to read its state.
export function useOnOpen(client: Client, handler: () => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => client.onOpen(() => latest.current()), [client]);
}

// The tracker and upload status, read on attach and then kept by their events.
export function useTrackerStatus(client: Client): { tracker: TrackerStatus | null; upload: UploadStatus | null; set: (t: TrackerStatus) => void } {
  const [tracker, setTracker] = useState<TrackerStatus | null>(null);
  const [upload, setUpload] = useState<UploadStatus | null>(null);
  useOnOpen(client, () => {
    void client.trackerStatus().then((answer) => {
      if (!answer.ok) return;
      setTracker(answer.value.tracker);
      setUpload(answer.value.upload);
    });
  });
  useEvent(client, 'tracker://status', setTracker);
  useEvent(client, 'upload://status', setUpload);
  return { tracker, upload, set: setTracker };
}

export function useSession(client: Client): SessionStatus | null {
  const [session, setSession] = useState<SessionStatus | null>(null);
  useOnOpen(client, () => {
    void client.sessionStatus().then((answer) => answer.ok && setSession(answer.value));
  });
  useEvent(client, 'session://changed', setSession);
  return session;
}

// Now, moved on each minute so that "until 10:45" and "tomorrow" stay right.
export function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = window.setInterval(() => setNow(Date.now()), 60_000);
    return () => window.clearInterval(id);
  }, []);
  return now;
}
