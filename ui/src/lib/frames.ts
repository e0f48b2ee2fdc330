// Bursts of snapshots from the back end: drawing each one costs a layout and a paint, so at most
// one is taken per frame, and of those that arrive within a frame only the newest. The one that
// waits is taken at the start of the next frame, just before that frame is drawn: waiting on a
// timer of our own instead would fall out of step with the frames and could cost a second frame.

/** The length of a frame, in milliseconds. */
export const FRAME_MS = 16;

/**
 * How long a value waits for a frame at most. A page that is not shown draws no frames; what it
 * is given must still be taken (it decides on cues and on opening), only not drawn.
 */
export const LATE_MS = 100;

/** Asks for `run` to be called before the next frame is drawn. */
export type FrameRequest = (run: () => void) => void;

const animationFrame: FrameRequest = (run) => {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => run());
  else setTimeout(run, FRAME_MS);
};

/**
 * Wraps `take` so that it runs at once for a value when none was taken since the last frame, and
 * otherwise at the start of the next frame with the newest value given meanwhile (or after
 * `LATE_MS` when no frame comes).
 */
export function newestPerFrame<T>(
  take: (value: T) => void,
  requestFrame: FrameRequest = animationFrame,
): (value: T) => void {
  // Set from a take until the next frame: values given meanwhile wait for that frame.
  let frameAsked = false;
  let waiting: { value: T } | null = null;
  let late: ReturnType<typeof setTimeout> | null = null;

  const takeWaiting = (): boolean => {
    if (late !== null) {
      clearTimeout(late);
      late = null;
    }
    const newest = waiting;
    waiting = null;
    if (newest === null) return false;
    take(newest.value);
    return true;
  };

  const frame = () => {
    frameAsked = false;
    // Taken for this frame: the next value waits for the one after.
    if (takeWaiting()) {
      frameAsked = true;
      requestFrame(frame);
    }
  };

  return (value: T) => {
    if (!frameAsked) {
      frameAsked = true;
      requestFrame(frame);
      take(value);
      return;
    }
    waiting = { value };
    if (late === null) {
      late = setTimeout(() => {
        late = null;
        takeWaiting();
      }, LATE_MS);
    }
  };
}
