/** One commit per this many ms of frame time at speed 1. */
export const STEP_MS = 1400;

/**
 * Up to this speed a step resets the gathered time, so a step lands on the first frame past the
 * period. Faster speeds keep the remainder instead: their period is shorter than a frame, and
 * several commits fall due in one frame without the speed depending on the frame rate.
 */
export const RESET_UP_TO = 6;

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
