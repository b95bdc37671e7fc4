import type { TrackerStatus } from '../bridge/types';
import { trackingText } from '../logic/pause';

// The tracking state, in the visible text of a status line that screen readers announce.
export function StatusLine({ status, now }: { status: TrackerStatus | null; now: number }) {
  return (
    <p role="status" class="status-line" data-state={status?.state ?? 'loading'}>
      {trackingText(status, now)}
    </p>
  );
}
