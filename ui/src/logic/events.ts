import type { RecentEvent } from '../bridge/main-types';
import { lang } from '../i18n/catalogue';
import { mainText } from '../i18n/main';

// Made once for every row of every list.
const clock = new Intl.DateTimeFormat(lang, { hour: 'numeric', minute: '2-digit' });
const date = new Intl.DateTimeFormat(lang, { weekday: 'long', month: 'long', day: 'numeric' });
const relative = new Intl.RelativeTimeFormat(lang, { numeric: 'auto' });

export interface EventRow {
  key: string;
  at: number;
  datetime: string;
  time: string;
  duration: string;
  kind: string;
  title: string;
  detail: string[];
  uploaded: boolean;
}

export interface DayGroup {
  key: string;
  label: string;
  rows: EventRow[];
}

function localDay(ms: number): number {
  const d = new Date(ms);
  return Math.floor(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000);
}

// "today", "yesterday", or the date for anything older or newer.
export function dayLabel(ms: number, nowMs: number): string {
  const days = localDay(ms) - localDay(nowMs);
  if (days === 0 || days === -1) return relative.format(days, 'day');
  return date.format(ms);
}

// "45 s", "12 min", "1 h 5 min".
export function durationText(ms: number): string {
  const seconds = Math.max(0, Math.round(ms / 1000));
  if (seconds < 60) return mainText.events.seconds(seconds);
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return mainText.events.minutes(minutes);
  return mainText.events.hours(Math.floor(minutes / 60), minutes % 60);
}

function describe(event: RecentEvent): { kind: string; title: string; detail: string[] } {
  switch (event.source) {
    case 'desktop_window': {
      const { app, domain, title_keywords } = event.data;
      const detail: string[] = [];
      if (domain) detail.push(domain);
      if (title_keywords.length > 0) detail.push(mainText.events.keywords(title_keywords.join(', ')));
      return { kind: mainText.events.kinds.desktop_window, title: app, detail };
    }
    case 'desktop_afk':
      return { kind: mainText.events.kinds.desktop_afk, title: mainText.events.afk[event.data.status] ?? event.data.status, detail: [] };
    case 'desktop_call': {
      const detail: string[] = [];
      if (event.data.mic) detail.push(mainText.events.mic);
      if (event.data.camera) detail.push(mainText.events.camera);
      return { kind: mainText.events.kinds.desktop_call, title: event.data.app, detail };
    }
    case 'place':
      return {
        kind: mainText.events.kinds.place,
        title: event.data.place_id ?? mainText.events.unknownPlace,
        detail: [event.data.via === 'wifi' ? mainText.events.viaWifi : mainText.events.viaLocation],
      };
  }
}

// The answer has no event id: a row's key is what identifies it there, with a counter for the
// rare twins, so a refetch keeps the rows that stayed.
export function eventRows(events: readonly RecentEvent[]): EventRow[] {
  const seen = new Map<string, number>();
  return events.map((event) => {
    const base = `${event.source}|${event.started_at}|${event.duration_ms}`;
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    const at = Date.parse(event.started_at);
    return {
      key: n === 0 ? base : `${base}#${n}`,
      at,
      datetime: event.started_at,
      time: clock.format(at),
      duration: durationText(event.duration_ms),
      uploaded: event.uploaded,
      ...describe(event),
    };
  });
}

// Rows by local day, newest first as the answer orders them.
export function groupByDay(rows: readonly EventRow[], nowMs: number): DayGroup[] {
  const groups: DayGroup[] = [];
  let current: DayGroup | null = null;
  let currentDay = Number.NaN;
  for (const row of rows) {
    const day = localDay(row.at);
    if (current === null || day !== currentDay) {
      currentDay = day;
      current = { key: String(day), label: dayLabel(row.at, nowMs), rows: [] };
      groups.push(current);
    }
    current.rows.push(row);
  }
  return groups;
}
