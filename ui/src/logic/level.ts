// The voice level meter: decibels from the recorder (about -120 to 0, or null for no finite
// level) onto a 0..1 bar. Speech sits between about -50 and -10 dB, so the bar spans -60..0.
export const METER_FLOOR_DB = -60;

export function meterFraction(db: number | null): number {
  if (db === null || !Number.isFinite(db)) return 0;
  if (db <= METER_FLOOR_DB) return 0;
  if (db >= 0) return 1;
  return (db - METER_FLOOR_DB) / -METER_FLOOR_DB;
}

// The value the meter reports to a screen reader, in whole decibels within its range.
export function meterValue(db: number | null): number {
  if (db === null || !Number.isFinite(db)) return METER_FLOOR_DB;
  return Math.round(Math.min(0, Math.max(METER_FLOOR_DB, db)));
}
