import { useEffect, useRef } from 'preact/hooks';
import { text } from '../i18n/catalogue';
import { METER_FLOOR_DB, meterFraction, meterValue } from '../logic/level';

export type LevelListener = (db: number | null) => void;

// Levels come 25 times a second: the meter writes its own element and attributes instead of
// re-rendering the window for each value.
export function LevelMeter({ subscribe }: { subscribe: (listener: LevelListener) => () => void }) {
  const meter = useRef<HTMLDivElement>(null);
  const bar = useRef<HTMLSpanElement>(null);
  useEffect(
    () =>
      subscribe((db) => {
        const el = meter.current;
        if (!el || !bar.current) return;
        bar.current.style.transform = `scaleX(${meterFraction(db)})`;
        const value = meterValue(db);
        el.setAttribute('aria-valuenow', String(value));
        el.setAttribute('aria-valuetext', db === null || value <= METER_FLOOR_DB ? text.quickLog.silent : text.quickLog.levelValue(value));
      }),
    [subscribe],
  );
  return (
    <div
      ref={meter}
      class="meter"
      role="meter"
      aria-label={text.quickLog.level}
      aria-valuemin={METER_FLOOR_DB}
      aria-valuemax={0}
      aria-valuenow={METER_FLOOR_DB}
      aria-valuetext={text.quickLog.silent}
    >
      <span ref={bar} style={{ transform: 'scaleX(0)' }} />
    </div>
  );
}
