import type { Client } from './client';
import type { Failure } from './failure';
import type {
  NotificationPermission,
  PlaceList,
  PrivacyLists,
  QuickLogShortcutStatus,
  RecentEvent,
  WifiPlace,
  WifiStatus,
} from './main-types';
import type { Result } from './result';
import type { SessionStatus } from './types';

type Call<T> = Promise<Result<T, Failure>>;

// The commands only the main window calls, typed over the same client.
export class MainCommands {
  constructor(readonly client: Client) {}

  private get bridge() {
    return this.client.bridge;
  }

  signInCode(email: string, code: string): Call<SessionStatus> {
    return this.bridge.invoke('sign_in_code', { email, code });
  }
  signInGoogle(): Call<null> {
    return this.bridge.invoke('sign_in_google');
  }
  signOut(): Call<SessionStatus> {
    return this.bridge.invoke('sign_out');
  }
  openExternal(url: string): Call<null> {
    return this.bridge.invoke('open_external', { url });
  }

  recentEvents(limit: number): Call<RecentEvent[]> {
    return this.bridge.invoke('recent_events', { limit });
  }

  accessibilityStatus(): Call<boolean> {
    return this.bridge.invoke('accessibility_status');
  }
  accessibilityRequest(): Call<boolean> {
    return this.bridge.invoke('accessibility_request');
  }
  notificationsPermission(): Call<NotificationPermission> {
    return this.bridge.invoke('notifications_permission');
  }
  notificationsRequestPermission(): Call<boolean> {
    return this.bridge.invoke('notifications_request_permission');
  }
  wifiStatus(): Call<WifiStatus> {
    return this.bridge.invoke('wifi_status');
  }
  wifiAllow(): Call<WifiStatus> {
    return this.bridge.invoke('wifi_allow');
  }
  wifiOpenSettings(): Call<null> {
    return this.bridge.invoke('wifi_open_settings');
  }

  privacyGet(): Call<PrivacyLists> {
    return this.bridge.invoke('privacy_get');
  }
  privacySet(lists: PrivacyLists): Call<PrivacyLists> {
    return this.bridge.invoke('privacy_set', { excluded: lists.excluded, private: lists.private });
  }
  keywordsSet(keywords: string[]): Call<null> {
    return this.bridge.invoke('keywords_set', { keywords });
  }
  placesSet(places: WifiPlace[], on: boolean): Call<null> {
    return this.bridge.invoke('places_set', { places, on });
  }
  quickLogShortcutGet(): Call<QuickLogShortcutStatus> {
    return this.bridge.invoke('quick_log_shortcut_get');
  }
  quickLogShortcutSet(accelerator: string | null): Call<QuickLogShortcutStatus> {
    return this.bridge.invoke('quick_log_shortcut_set', { accelerator });
  }

  autostartEnabled(): Call<boolean> {
    return this.bridge.invoke('plugin:autostart|is_enabled');
  }
  autostartSet(on: boolean): Call<null> {
    return this.bridge.invoke(on ? 'plugin:autostart|enable' : 'plugin:autostart|disable');
  }

  // The settings file as the native side wrote it, for keys without a getter of their own.
  async storedSetting(key: 'keywords' | 'places'): Call<unknown> {
    const rid = await this.bridge.invoke<number>('plugin:store|load', { path: 'settings.json' });
    if (!rid.ok) return rid;
    const got = await this.bridge.invoke<[unknown, boolean]>('plugin:store|get', { rid: rid.value, key });
    if (!got.ok) return got;
    return { ok: true, value: got.value[1] ? got.value[0] : null };
  }
}

// The stored keyword list, or none when the key is missing or unreadable (the tracker then
// uses no keywords either).
export function readStoredKeywords(value: unknown): string[] {
  return Array.isArray(value) && value.every((v) => typeof v === 'string') ? value : [];
}

// The stored place list in its object or array form; anything else reads as no places, off.
export function readStoredPlaces(value: unknown): PlaceList {
  const empty: PlaceList = { places: [], on: false };
  let places: unknown = [];
  let on: unknown = false;
  if (Array.isArray(value)) {
    if (value.length > 2) return empty;
    places = value[0] ?? [];
    on = value[1] ?? false;
  } else if (typeof value === 'object' && value !== null) {
    const o = value as Record<string, unknown>;
    places = o.places ?? [];
    on = o.on ?? false;
  } else {
    return empty;
  }
  if (!Array.isArray(places) || typeof on !== 'boolean') return empty;
  const out: WifiPlace[] = [];
  for (const p of places) {
    let id: unknown;
    let names: unknown = [];
    if (Array.isArray(p)) {
      if (p.length < 1 || p.length > 2) return empty;
      id = p[0];
      names = p[1] ?? [];
    } else if (typeof p === 'object' && p !== null) {
      id = (p as Record<string, unknown>).id;
      names = (p as Record<string, unknown>).wifi_names ?? [];
    } else {
      return empty;
    }
    if (typeof id !== 'string' || !Array.isArray(names) || !names.every((n) => typeof n === 'string')) return empty;
    out.push({ id, wifi_names: names });
  }
  return { places: out, on };
}
