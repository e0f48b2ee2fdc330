// Bursts of snapshots from the back end: drawing each one costs a layout and a paint, so at most
// one is taken per frame, and of those that arrive within a frame only the newest.

/** The length of a frame, in milliseconds. */
export const FRAME_MS = 16;

/**
 * Wraps `take` so that it runs at once for a value that follows a quiet frame, and otherwise
 * once at the end of the current frame with the newest value given meanwhile.
 */
export function newestPerFrame<T>(
  take: (value: T) => void,
  clock: () => number = () => performance.now(),
): (value: T) => void {
  let last = Number.NEGATIVE_INFINITY;
  let waiting: { value: T } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const run = (value: T) => {
    last = clock();
    take(value);
  };

  return (value: T) => {
    if (timer !== null) {
      waiting = { value };
      return;
    }
    const wait = last + FRAME_MS - clock();
    if (wait <= 0) {
      run(value);
      return;
    }
    waiting = { value };
    timer = setTimeout(() => {
      timer = null;
      const newest = waiting;
      waiting = null;
      if (newest !== null) run(newest.value);
    }, wait);
  };
}
