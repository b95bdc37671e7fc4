import { describe, expect, it } from 'vitest';
import type { TrackerStatus } from '../src/bridge/types';
import { toBase64 } from '../src/logic/bytes';
import { windowKey } from '../src/logic/keys';
import { meterFraction, meterValue } from '../src/logic/level';
import { noteRequest } from '../src/logic/note';
import { PAUSE_CHOICES, pauseArgs, trackingText } from '../src/logic/pause';

const status = (over: Partial<TrackerStatus>): TrackerStatus => ({
  state: 'tracking', paused_until_ms: null, session: null, focused_app: null,
  accessibility_granted: true, pending_events: 0, source_errors: [], ...over,
});

describe('pause choices', () => {
  it.each([
    ['15m', { forMs: 900000 }],
    ['1h', { forMs: 3600000 }],
    ['tomorrow', { untilTomorrow: true }],
  ] as const)('%s sends exactly one way to end the pause', (choice, args) => {
    expect(pauseArgs(choice)).toEqual(args);
  });

  it('offers the three choices in menu order', () => {
    expect(PAUSE_CHOICES).toEqual(['15m', '1h', 'tomorrow']);
  });
});

describe('the tracking line', () => {
  const now = new Date(2026, 5, 10, 10, 30).getTime();
  const clock = (h: number, m: number, dayOffset = 0) => new Date(2026, 5, 10 + dayOffset, h, m).getTime();
  it.each([
    ['before the first answer', null, 'Loading…'],
    ['tracking', status({}), 'Tracking'],
    ['tracking an app', status({ focused_app: 'Editor', session: 'active' }), 'Tracking: Editor'],
    ['locked', status({ session: 'locked', focused_app: 'Editor' }), 'Tracking: screen locked'],
    ['paused for 15 minutes', status({ state: 'paused', paused_until_ms: clock(10, 45) }), 'Paused until 10:45 AM'],
    ['paused until tomorrow', status({ state: 'paused', paused_until_ms: clock(0, 0, 1) }), 'Paused until tomorrow 12:00 AM'],
    ['paused without an end', status({ state: 'paused' }), 'Paused'],
    ['disabled with a pause held', status({ state: 'disabled', paused_until_ms: clock(11, 0) }), 'Tracking is off'],
  ])('%s', (_name, s, expected) => {
    expect(trackingText(s, now)).toBe(expected);
  });
});

describe('the level meter', () => {
  it.each([
    [null, 0, -60],
    [Number.NaN, 0, -60],
    [-120, 0, -60],
    [-60, 0, -60],
    [-30, 0.5, -30],
    [-20.4, 0.66, -20],
    [-6, 0.9, -6],
    [0, 1, 0],
    [3, 1, 0],
  ])('%s dB fills %s of the bar and reads %s', (db, fraction, value) => {
    expect(meterFraction(db)).toBeCloseTo(fraction, 2);
    expect(meterValue(db)).toBe(value);
  });
});

describe('keys', () => {
  const input = { tagName: 'INPUT', type: 'text' } as unknown as EventTarget;
  const button = { tagName: 'BUTTON' } as unknown as EventTarget;
  const checkbox = { tagName: 'INPUT', type: 'checkbox' } as unknown as EventTarget;
  const key = (k: string, target: EventTarget | null, mods = {}) => windowKey({ key: k, target, ctrlKey: false, metaKey: false, altKey: false, ...mods });
  it.each([
    ['Escape in the note hides', 'Escape', input, {}, 'hide'],
    ['Escape on a button hides', 'Escape', button, {}, 'hide'],
    ['r in the note is text', 'r', input, {}, null],
    ['r on a button records', 'r', button, {}, 'record'],
    ['r on a checkbox records', 'R', checkbox, {}, 'record'],
    ['Ctrl+R is the system’s', 'r', button, { ctrlKey: true }, null],
    ['another letter does nothing', 'x', button, {}, null],
  ])('%s', (_name, k, target, mods, expected) => {
    expect(key(k, target, mods)).toBe(expected);
  });
});

describe('the quick-log note', () => {
  it('is a multipart POST to the note route on the service, the clip as a WAV file part', () => {
    const wav = new Uint8Array([82, 73, 70, 70, 0, 255]);
    const request = noteRequest('http://127.0.0.1:8787', 'Reading', '2026-06-10T08:30:00.000Z', {
      recorded_at: '2026-06-10T08:29:50.000Z', duration_ms: 2500, wav,
    });
    expect(request).toEqual({
      method: 'POST',
      url: 'http://127.0.0.1:8787/v1/quick-log',
      headers: [['accept', 'application/json']],
      body: {
        kind: 'multipart',
        parts: [
          { name: 'note', text: 'Reading' },
          { name: 'logged_at', text: '2026-06-10T08:30:00.000Z' },
          { name: 'recorded_at', text: '2026-06-10T08:29:50.000Z' },
          { name: 'duration_ms', text: '2500' },
          { name: 'clip', filename: 'voice-note.wav', content_type: 'audio/wav', base64: 'UklGRgD/' },
        ],
      },
    });
    expect(noteRequest('https://api.example/', 'x', 't', null).url).toBe('https://api.example/v1/quick-log');
  });

  it('encodes clips longer than one argument slice', () => {
    const wav = new Uint8Array(0x8000 * 2 + 3).map((_, i) => i % 251);
    let binary = '';
    for (const b of wav) binary += String.fromCharCode(b);
    expect(toBase64(wav)).toBe(btoa(binary));
  });
});
