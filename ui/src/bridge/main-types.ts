// The payloads of the commands and events only the main window uses.

export type RecentEvent =
  | {
      source: 'desktop_window';
      started_at: string;
      duration_ms: number;
      data: { app: string; domain: string | null; monitor: number; title_keywords: string[] };
      uploaded: boolean;
    }
  | { source: 'desktop_afk'; started_at: string; duration_ms: number; data: { status: 'afk' | 'active' | 'locked' | 'asleep' }; uploaded: boolean }
  | { source: 'desktop_call'; started_at: string; duration_ms: number; data: { app: string; camera: boolean; mic: boolean }; uploaded: boolean }
  | { source: 'place'; started_at: string; duration_ms: number; data: { place_id: string | null; via: 'wifi' | 'location' }; uploaded: boolean };

export interface PrivacyLists {
  excluded: string[];
  private: string[];
}

export interface WifiPlace {
  id: string;
  wifi_names: string[];
}

export interface PlaceList {
  places: WifiPlace[];
  on: boolean;
}

export type LocationAccess = 'granted' | 'prompt' | 'denied' | 'unavailable';

export interface WifiStatus {
  name: string | null;
  access: LocationAccess;
  os: string;
}

export type NotificationPermission = 'not_determined' | 'denied' | 'authorized' | 'provisional' | 'unavailable';

export interface QuickLogShortcutStatus {
  accelerator: string;
  registered: boolean;
}

export interface NudgeAction {
  nudge_id: string;
  action: string | null;
}

export interface CountdownShown {
  key: string;
  at: number;
  late: boolean;
}

export interface CountdownAnswer {
  key: string;
  answer: 'done' | 'more' | 'keep' | null;
  late: boolean;
  shown_at: number;
  at: number;
}

export interface SignInRefused {
  kind: string;
  message: string;
  status: number | null;
  code: string | null;
}

declare module './types' {
  interface EventPayloads {
    'wifi://changed': WifiStatus;
    'sign-in://refused': SignInRefused;
    'nudge://action': NudgeAction;
    'countdown://shown': CountdownShown;
    'countdown://answer': CountdownAnswer;
    'live://message': unknown;
  }
}
