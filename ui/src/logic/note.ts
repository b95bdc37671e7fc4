import type { ProxyPart, ProxyRequest } from '../bridge/types';
import { toBase64 } from './bytes';

// The service route that takes a quick-log note and its voice clip.
export const QUICK_LOG_PATH = '/v1/quick-log';

export interface NoteClip {
  recorded_at: string;
  duration_ms: number;
  wav: Uint8Array;
}

export function noteRequest(baseUrl: string, note: string, loggedAt: string, clip: NoteClip | null): ProxyRequest {
  const parts: ProxyPart[] = [
    { name: 'note', text: note },
    { name: 'logged_at', text: loggedAt },
  ];
  if (clip) {
    parts.push({ name: 'recorded_at', text: clip.recorded_at });
    parts.push({ name: 'duration_ms', text: String(clip.duration_ms) });
    parts.push({ name: 'clip', filename: 'voice-note.wav', content_type: 'audio/wav', base64: toBase64(clip.wav) });
  }
  return {
    method: 'POST',
    url: baseUrl.replace(/\/+$/, '') + QUICK_LOG_PATH,
    headers: [['accept', 'application/json']],
    body: { kind: 'multipart', parts },
  };
}
