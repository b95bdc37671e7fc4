import type { MeetingStatus, MeetingUploadStatus, MeetingWatch } from '../bridge/types';

// What the meeting widget shows, from the captions thread's status, the upload loop's status and
// whether the settings view is open. `hidden` asks the window to hide itself.
export type MeetingView =
  | { kind: 'hidden' }
  | { kind: 'settings'; watch: MeetingWatch }
  | { kind: 'offer'; app: MeetingStatus['app']; title: string | null }
  | { kind: 'capturing'; app: MeetingStatus['app'] }
  | { kind: 'captions_gone'; by: 'by_you' | 'by_app' }
  | { kind: 'gone'; why: 'capture_off' | 'deleted' }
  | { kind: 'offline'; waiting: number }
  | { kind: 'waiting'; waiting: number };

export interface MeetingInputs {
  watch: MeetingWatch;
  status: MeetingStatus | null;
  upload: MeetingUploadStatus;
  settingsOpen: boolean;
  // The refused meeting the user already dismissed.
  dismissedGone: string | null;
}

export const DEFAULT_WATCH: MeetingWatch = { on: false, teams: true, zoom: true, live_captions: true, offered: false };
export const EMPTY_UPLOAD: MeetingUploadStatus = { waiting: 0, offline: false, gone: null };

// The call comes first, then what became of the notes; settings cover everything while open.
export function meetingView(input: MeetingInputs): MeetingView {
  const { status, upload } = input;
  if (input.settingsOpen) return { kind: 'settings', watch: input.watch };
  if (status && status.in_call && !status.ignored) {
    if (status.captions) return { kind: 'capturing', app: status.app };
    if (status.gone) return { kind: 'captions_gone', by: status.gone };
    if (status.offer) return { kind: 'offer', app: status.app, title: status.title };
  }
  if (upload.gone && upload.gone.meeting_id !== input.dismissedGone) return { kind: 'gone', why: upload.gone.why };
  if (upload.waiting > 0) return upload.offline ? { kind: 'offline', waiting: upload.waiting } : { kind: 'waiting', waiting: upload.waiting };
  return { kind: 'hidden' };
}

// The fit to ask for, or null when the window already has it.
export function nextFit(
  last: { width: number; height: number; visible: boolean } | null,
  visible: boolean,
  width: number,
  height: number,
): { width: number; height: number; visible: boolean } | null {
  const fit = visible ? { width: Math.ceil(width), height: Math.ceil(height), visible } : { width: 0, height: 0, visible };
  if (last && last.visible === fit.visible && (!visible || (last.width === fit.width && last.height === fit.height))) {
    return null;
  }
  return fit;
}
