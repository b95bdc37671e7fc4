// The payloads of the commands and events the windows use, as the native side writes them.

export type WindowName = 'main' | 'tray' | 'quick_log' | 'meeting';

export interface AppInfo {
  version: string;
  os: string;
  base_url: string;
  device: { platform: string; name: string; app_version: string };
  window: WindowName;
  google_sign_in: boolean;
}

export type TrackingState = 'tracking' | 'paused' | 'disabled';

export interface TrackerStatus {
  state: TrackingState;
  paused_until_ms: number | null;
  session: 'active' | 'locked' | 'asleep' | null;
  focused_app: string | null;
  accessibility_granted: boolean;
  pending_events: number;
  source_errors: string[];
}

export interface UploadStatus {
  last_upload_at_ms: number | null;
  last_error: string | null;
  retry_at_ms: number | null;
}

export interface TrackerStatusAnswer {
  tracker: TrackerStatus;
  upload: UploadStatus;
}

export type SignedOutReason =
  | 'signed_out'
  | 'refresh_rejected'
  | 'refresh_lost'
  | 'unauthorized'
  | 'no_session'
  | 'keychain_unavailable';

export type SessionStatus =
  | { state: 'signed_in'; user_id: string; device_id: string }
  | { state: 'signed_out'; reason: SignedOutReason };

export type LiveStateName = 'idle' | 'connecting' | 'live' | 'waiting' | 'offline';

export interface LiveState {
  state: LiveStateName;
  resync: boolean;
}

// Exactly one way to say how long a pause lasts.
export type PauseArgs = { forMs: number } | { untilMs: number } | { untilTomorrow: true };

export interface VoiceStarted {
  id: string;
  recorded_at: string;
}

export interface VoiceClipInfo {
  id: string;
  recorded_at: string;
  duration_ms: number;
  mime: string;
  size: number;
}

export type VoiceStopReason =
  | 'user'
  | 'cancelled'
  | 'silence'
  | 'max_duration'
  | 'no_speech'
  | 'microphone_failed';

export interface VoiceStopResult {
  reason: VoiceStopReason;
  clip: VoiceClipInfo | null;
}

export type VoicePermission = 'granted' | 'prompt' | 'denied' | 'unavailable';

export interface MeetingWatch {
  on: boolean;
  teams: boolean;
  zoom: boolean;
  live_captions: boolean;
  offered: boolean;
}

export type MeetingApp = 'teams' | 'zoom' | 'live_captions';

export interface MeetingStatus {
  call: number;
  in_call: boolean;
  app: MeetingApp | null;
  title: string | null;
  captions: boolean;
  origin: 'app' | 'live_captions' | null;
  gone: 'by_you' | 'by_app' | null;
  ignored: boolean;
  offer: boolean;
  live_captions_open: boolean;
}

export interface MeetingUploadStatus {
  waiting: number;
  offline: boolean;
  gone: { meeting_id: string; why: 'capture_off' | 'deleted' } | null;
}

export interface MeetingStateAnswer {
  watch: MeetingWatch;
  status: MeetingStatus | null;
  upload: MeetingUploadStatus;
}

export interface SwitchOnResult {
  pressed: ('toggle' | 'language_menu' | 'more')[];
  live_captions_started: boolean;
}

export interface Fit {
  width: number;
  height: number;
  visible: boolean;
}

export type ProxyPart =
  | { name: string; text: string; filename?: string; content_type?: string }
  | { name: string; base64: string; filename?: string; content_type?: string };

export type ProxyBody = { kind: 'json'; text: string } | { kind: 'multipart'; parts: ProxyPart[] };

export interface ProxyRequest {
  method: 'GET' | 'POST' | 'PUT' | 'DELETE' | 'PATCH';
  url: string;
  headers?: [string, string][];
  body?: ProxyBody | null;
}

export interface ProxyResponse {
  status: number;
  headers: [string, string][];
  body: string;
}

// The events the windows follow, with their payloads.
export interface EventPayloads {
  'tracker://status': TrackerStatus;
  'upload://status': UploadStatus;
  'session://changed': SessionStatus;
  'live://state': LiveState;
  navigate: { path: string };
  'quick-log://open': null;
  'voice://stopped': VoiceStopResult;
  'meeting://state': MeetingStatus;
  'meeting://upload': MeetingUploadStatus;
  'meeting://settings': null;
}
