import type { PauseArgs, TrackerStatus } from '../bridge/types';
import { text } from '../i18n/catalogue';
import { whenText } from './format';

export const PAUSE_CHOICES = ['15m', '1h', 'tomorrow'] as const;
export type PauseChoice = (typeof PAUSE_CHOICES)[number];

// The arguments of each pause choice; the native side takes "now" and the next local midnight.
export function pauseArgs(choice: PauseChoice): PauseArgs {
  switch (choice) {
    case '15m':
      return { forMs: 900_000 };
    case '1h':
      return { forMs: 3_600_000 };
    case 'tomorrow':
      return { untilTomorrow: true };
  }
}

// The tracking line: the same words in the visible text and in the status line.
export function trackingText(status: TrackerStatus | null, nowMs: number): string {
  if (status === null) return text.loading;
  switch (status.state) {
    case 'paused':
      return status.paused_until_ms === null
        ? text.tracking.paused
        : text.tracking.pausedUntil(whenText(status.paused_until_ms, nowMs));
    case 'disabled':
      return text.tracking.disabled;
    case 'tracking':
      if (status.session === 'locked') return text.tracking.locked;
      if (status.session === 'asleep') return text.tracking.asleep;
      return status.focused_app ? text.tracking.trackingApp(status.focused_app) : text.tracking.tracking;
  }
}
