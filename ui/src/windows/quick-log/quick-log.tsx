import { render } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Mount } from '../../boot';
import type { LevelChannel } from '../../bridge/bridge';
import type { Client } from '../../bridge/client';
import type { AppInfo, VoiceClipInfo, VoiceStopResult } from '../../bridge/types';
import { failureText, text } from '../../i18n/catalogue';
import { windowKey } from '../../logic/keys';
import { noteRequest, type NoteClip } from '../../logic/note';
import { useEvent } from '../../ui/hooks';
import { LevelMeter, type LevelListener } from '../../ui/LevelMeter';

type Phase = 'idle' | 'starting' | 'recording' | 'stopping' | 'sending';

function QuickLog({ client, info }: { client: Client; info: AppInfo }) {
  const [note, setNote] = useState('');
  const [phase, setPhase] = useState<Phase>('idle');
  const [clip, setClip] = useState<VoiceClipInfo | null>(null);
  const [message, setMessage] = useState('');
  const [error, setError] = useState<string | null>(null);
  const entry = useRef<HTMLInputElement>(null);
  const channel = useRef<LevelChannel | null>(null);
  const listeners = useRef(new Set<LevelListener>());
  // The clip's bytes once taken: a clip is handed out only once, so a failed send keeps them.
  const taken = useRef<{ id: string; wav: Uint8Array } | null>(null);
  const phaseRef = useRef<Phase>('idle');
  const stopButton = useRef<HTMLButtonElement>(null);
  const submitButton = useRef<HTMLButtonElement>(null);
  // The pressed control goes away when a recording starts or ends: keep the keyboard on the next
  // step (Stop while recording, then Log it), unless the user has moved on to the note.
  const previous = useRef<Phase>('idle');
  useLayoutEffect(() => {
    const inEntry = document.activeElement === entry.current;
    if (phase === 'recording' && previous.current !== 'recording' && !inEntry) stopButton.current?.focus();
    if (phase === 'idle' && (previous.current === 'stopping' || previous.current === 'recording') && !inEntry) submitButton.current?.focus();
    previous.current = phase;
  }, [phase]);
  phaseRef.current = phase;

  const subscribe = useCallback((listener: LevelListener) => {
    listeners.current.add(listener);
    return () => void listeners.current.delete(listener);
  }, []);

  const focusEntry = () => entry.current?.focus();
  useEffect(focusEntry, []);
  useEvent(client, 'quick-log://open', () => {
    setMessage('');
    setError(null);
    focusEntry();
  });

  const finish = (result: VoiceStopResult) => {
    channel.current?.close();
    channel.current = null;
    setPhase('idle');
    if (result.clip) {
      setClip(result.clip);
      taken.current = null;
    }
    setMessage(text.quickLog.stopped[result.reason]);
  };
  useEvent(client, 'voice://stopped', (result) => {
    if (phaseRef.current === 'recording') finish(result);
  });

  const startRecording = async () => {
    setError(null);
    setMessage('');
    setPhase('starting');
    const permission = await client.voicePermission();
    if (!permission.ok || permission.value === 'denied' || permission.value === 'unavailable') {
      setPhase('idle');
      return setError(
        permission.ok ? text.quickLog.permission[permission.value as 'denied' | 'unavailable'] : failureText(permission.error),
      );
    }
    const opened = await client.levelChannel((db) => listeners.current.forEach((l) => l(db)));
    if (!opened.ok) {
      setPhase('idle');
      return setError(failureText(opened.error));
    }
    const started = await client.voiceStart(opened.value);
    if (!started.ok) {
      opened.value.close();
      setPhase('idle');
      return setError(failureText(started.error));
    }
    channel.current = opened.value;
    setPhase('recording');
    setMessage(text.quickLog.recording);
  };

  const stopRecording = async (): Promise<VoiceClipInfo | null> => {
    setPhase('stopping');
    const stopped = await client.voiceStop();
    if (!stopped.ok) {
      // Stopped by itself meanwhile: its event brings the result.
      if (stopped.error.type === 'code' && stopped.error.code === 'not_recording') return clip;
      setPhase('idle');
      setError(failureText(stopped.error));
      return clip;
    }
    finish(stopped.value);
    return stopped.value.clip ?? clip;
  };

  const cancelRecording = async () => {
    const cancelled = await client.voiceCancel();
    finish(cancelled.ok ? cancelled.value : { reason: 'cancelled', clip: null });
  };

  const toggleRecording = () => {
    if (phaseRef.current === 'idle') void startRecording();
    else if (phaseRef.current === 'recording') void stopRecording();
  };

  const submit = async (event: Event) => {
    event.preventDefault();
    if (phase === 'sending' || phase === 'starting' || phase === 'stopping') return;
    let current = clip;
    if (phase === 'recording') current = await stopRecording();
    const trimmed = note.trim();
    if (trimmed === '' && current === null) {
      setError(text.quickLog.empty);
      return focusEntry();
    }
    setPhase('sending');
    setError(null);
    setMessage(text.quickLog.sending);
    let voice: NoteClip | null = null;
    if (current) {
      if (taken.current?.id !== current.id) {
        const bytes = await client.voiceTake(current.id);
        if (!bytes.ok) {
          setPhase('idle');
          setClip(null);
          setMessage('');
          return setError(failureText(bytes.error));
        }
        taken.current = { id: current.id, wav: bytes.value };
      }
      voice = { recorded_at: current.recorded_at, duration_ms: current.duration_ms, wav: taken.current.wav };
    }
    const sent = await client.apiFetch(noteRequest(info.base_url, trimmed, new Date().toISOString(), voice));
    setPhase('idle');
    if (!sent.ok) {
      setMessage('');
      return setError(failureText(sent.error));
    }
    if (sent.value.status < 200 || sent.value.status > 299) {
      setMessage('');
      return setError(text.quickLog.sendFailed(sent.value.status));
    }
    setNote('');
    setClip(null);
    taken.current = null;
    setMessage(text.quickLog.sent);
    focusEntry();
    void client.hideWindow();
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const key = windowKey(event);
      if (key === 'hide') {
        event.preventDefault();
        // The microphone never stays on behind a hidden window.
        if (phaseRef.current === 'recording') void cancelRecording();
        void client.hideWindow();
      } else if (key === 'record') {
        event.preventDefault();
        toggleRecording();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const recording = phase === 'recording';
  return (
    <main class="panel stack" aria-labelledby="quick-log-heading" style={{ minHeight: '100vh' }}>
      <h1 id="quick-log-heading">{text.quickLog.heading}</h1>
      <form class="stack" onSubmit={submit}>
        <label for="quick-log-note">{text.quickLog.label}</label>
        <input
          id="quick-log-note"
          ref={entry}
          type="text"
          maxLength={500}
          autoComplete="off"
          placeholder={text.quickLog.placeholder}
          value={note}
          onInput={(e) => setNote((e.target as HTMLInputElement).value)}
        />
        <div class="row">
          {recording ? (
            <>
              <button ref={stopButton} type="button" class="primary" onClick={() => void stopRecording()}>
                {text.quickLog.stop}
              </button>
              <button type="button" onClick={() => void cancelRecording()}>
                {text.quickLog.cancel}
              </button>
              <LevelMeter subscribe={subscribe} />
            </>
          ) : (
            <button type="button" onClick={toggleRecording}>
              {text.quickLog.record}
            </button>
          )}
          {clip && !recording && (
            <>
              <span class="timer">{text.quickLog.clip((clip.duration_ms / 1000).toFixed(1))}</span>
              <button type="button" onClick={() => { setClip(null); taken.current = null; }}>
                {text.quickLog.discard}
              </button>
            </>
          )}
        </div>
        <div class="row">
          <button ref={submitButton} type="submit" class="primary">
            {text.quickLog.submit}
          </button>
        </div>
      </form>
      <p role="status" class="muted">
        {message}
      </p>
      {error && (
        <p role="alert" class="error">
          {error}
        </p>
      )}
    </main>
  );
}

export const mount: Mount = (root, client, info) => render(<QuickLog client={client} info={info} />, root);
