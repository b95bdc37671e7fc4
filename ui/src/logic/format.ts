import { lang } from '../i18n/catalogue';

// Made once: one formatter serves every row and every status.
const clock = new Intl.DateTimeFormat(lang, { hour: 'numeric', minute: '2-digit' });
const dayAndClock = new Intl.DateTimeFormat(lang, { weekday: 'short', hour: 'numeric', minute: '2-digit' });
const relativeDay = new Intl.RelativeTimeFormat(lang, { numeric: 'auto' });

function localDay(ms: number): number {
  const d = new Date(ms);
  return Math.floor(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86400000);
}

// "10:45", "tomorrow 00:00" or "Mon 09:00": the clock alone on the same local day.
export function whenText(ms: number, nowMs: number): string {
  const days = localDay(ms) - localDay(nowMs);
  if (days === 0) return clock.format(ms);
  if (days === 1 || days === -1) return `${relativeDay.format(days, 'day')} ${clock.format(ms)}`;
  return dayAndClock.format(ms);
}

export function isoText(ms: number): string {
  return new Date(ms).toISOString();
}
