/** One commit per this many ms of frame time at speed 1. */
export const STEP_MS = 1400;

export interface Playback {
  playing: boolean;
  speed: number;
  acc: number;
}

/**
 * Gathers a frame's time towards the next step; true when a step is due. The gathered time
 * returns to 0 at each step, so a step lands on the first frame past the period.
 */
export function gather(p: Playback, dtMs: number): boolean {
  if (!p.playing) return false;
  p.acc += dtMs;
  if (p.acc <= STEP_MS / p.speed) return false;
  p.acc = 0;
  return true;
}
