/** One commit per this many ms of frame time at speed 1. */
export const STEP_MS = 1400;

/**
 * Up to this speed a step resets the gathered time, so a step lands on the first frame past the
 * period. Faster speeds keep the remainder instead: their period is shorter than a frame, and
 * several commits fall due in one frame without the speed depending on the frame rate.
 */
export const RESET_UP_TO = 6;

/** The most frame time one frame gives playback: motion's cap, and a longer one past RESET_UP_TO. */
const FRAME_CAP_MS = 50;
const FAST_FRAME_CAP_MS = 250;

/**
 * The playback time a frame of `elapsedMs` gives. A stall resumes smoothly rather than jumping,
 * as motion does; at the fast speeds a slow machine (a software rasteriser drawing a few frames a
 * second) still plays a long history in about its nominal time, a frame applying more commits.
 */
export function playbackTime(speed: number, elapsedMs: number): number {
  return Math.min(speed > RESET_UP_TO ? FAST_FRAME_CAP_MS : FRAME_CAP_MS, Math.max(0, elapsedMs));
}

export interface Playback {
  playing: boolean;
  speed: number;
  acc: number;
}

/** Gathers a frame's time towards the next steps; returns how many commits are due. */
export function gather(p: Playback, dtMs: number): number {
  if (!p.playing) return 0;
  p.acc += dtMs;
  const period = STEP_MS / p.speed;
  if (!(p.acc > period)) return 0;
  if (p.speed <= RESET_UP_TO) {
    p.acc = 0;
    return 1;
  }
  const due = Math.floor(p.acc / period);
  p.acc -= due * period;
  return due;
}

/** How playback moves: a commit a step, or an hour of the history's own time a step. */
export type Pace = 'commit' | 'time';

/** By time, one hour of history passes per step period (STEP_MS at speed 1). */
export const HOUR_MS = 3_600_000;

/**
 * The history's clock for playing by time: entry i is the latest commit time up to commit i, so it
 * never runs backwards where author dates do; a time that does not parse keeps the one before.
 */
export function historyClock(times: Float64Array): Float64Array {
  const clock = new Float64Array(times.length);
  let latest = -Infinity;
  times.forEach((t, i) => {
    if (t > latest) latest = t;
    clock[i] = latest;
  });
  return clock;
}

/** The position reached when the history's clock reads `instant`: the commits at or before it. */
export function positionAt(clock: Float64Array, instant: number): number {
  let lo = 0;
  let hi = clock.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (clock[mid] <= instant) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** History time that `playbackMs` of playback covers at a speed, playing by time. */
export function historyTime(speed: number, playbackMs: number): number {
  return (playbackMs * speed * HOUR_MS) / STEP_MS;
}
