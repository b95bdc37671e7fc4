import { describe, expect, it } from 'vitest';
import type { MeetingStatus, MeetingUploadStatus } from '../src/bridge/types';
import { DEFAULT_WATCH, EMPTY_UPLOAD, meetingView, nextFit } from '../src/logic/meeting';

// The status the captions thread publishes on this platform: no call, the offer from the watch.
const idle: MeetingStatus = {
  call: 0, in_call: false, app: null, title: null, captions: false, origin: null, gone: null,
  ignored: false, offer: true, live_captions_open: false,
};
const call = (over: Partial<MeetingStatus>): MeetingStatus => ({ ...idle, call: 1, in_call: true, app: 'zoom', ...over });
const upload = (over: Partial<MeetingUploadStatus>): MeetingUploadStatus => ({ ...EMPTY_UPLOAD, ...over });
const gone = { meeting_id: 'm1', why: 'capture_off' as const };

describe('the meeting widget', () => {
  it.each([
    ['hidden before the first status', null, EMPTY_UPLOAD, false, null, { kind: 'hidden' }],
    ['hidden with no call and nothing queued', idle, EMPTY_UPLOAD, false, null, { kind: 'hidden' }],
    ['settings cover everything', call({ offer: true }), upload({ waiting: 2 }), true, null, { kind: 'settings', watch: DEFAULT_WATCH }],
    ['notes waiting', idle, upload({ waiting: 3 }), false, null, { kind: 'waiting', waiting: 3 }],
    ['offline with notes waiting', idle, upload({ waiting: 1, offline: true }), false, null, { kind: 'offline', waiting: 1 }],
    ['offline with nothing waiting', idle, upload({ offline: true }), false, null, { kind: 'hidden' }],
    ['a refused meeting before the queue', idle, upload({ waiting: 2, gone }), false, null, { kind: 'gone', why: 'capture_off' }],
    ['a dismissed refusal gives way to the queue', idle, upload({ waiting: 2, gone }), false, 'm1', { kind: 'waiting', waiting: 2 }],
    ['a new refusal after a dismissed one', idle, upload({ gone: { meeting_id: 'm2', why: 'deleted' } }), false, 'm1', { kind: 'gone', why: 'deleted' }],
    ['a call to offer', call({ offer: true, title: 'Standup' }), upload({ waiting: 2 }), false, null, { kind: 'offer', app: 'zoom', title: 'Standup' }],
    ['a call with capture on and no captions yet', call({ offer: false }), EMPTY_UPLOAD, false, null, { kind: 'hidden' }],
    ['an ignored call', call({ offer: true, ignored: true }), upload({ waiting: 1 }), false, null, { kind: 'waiting', waiting: 1 }],
    ['captions read', call({ captions: true, origin: 'app', offer: false }), EMPTY_UPLOAD, false, null, { kind: 'capturing', app: 'zoom' }],
    ['captions gone', call({ gone: 'by_app', offer: false }), EMPTY_UPLOAD, false, null, { kind: 'captions_gone', by: 'by_app' }],
  ] as const)('%s', (_name, status, up, settingsOpen, dismissedGone, expected) => {
    expect(meetingView({ watch: DEFAULT_WATCH, status, upload: up, settingsOpen, dismissedGone })).toEqual(expected);
  });
});

describe('the meeting window fit', () => {
  it.each([
    ['the first fit', null, true, 300.2, 80, { width: 301, height: 80, visible: true }],
    ['the same size again', { width: 301, height: 80, visible: true }, true, 300.2, 80, null],
    ['a new height', { width: 301, height: 80, visible: true }, true, 301, 120, { width: 301, height: 120, visible: true }],
    ['hiding', { width: 301, height: 80, visible: true }, false, 301, 80, { width: 0, height: 0, visible: false }],
    ['hidden already, whatever the size', { width: 0, height: 0, visible: false }, false, 10, 10, null],
    ['hidden at the start', null, false, 0, 0, { width: 0, height: 0, visible: false }],
    ['showing again at the old size', { width: 0, height: 0, visible: false }, true, 301, 80, { width: 301, height: 80, visible: true }],
  ] as const)('%s', (_name, last, visible, w, h, expected) => {
    expect(nextFit(last, visible, w, h)).toEqual(expected);
  });
});
