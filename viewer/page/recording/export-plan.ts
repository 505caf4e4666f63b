// A video made frame by frame: which frames it has, which position each shows, and the texts
// that say how far it has come.
import { STEP_MS } from '../../scene/playback.ts';
import { elapsedLabel } from './formats.ts';

export const EXPORT_RATES = [30, 60] as const;
export const LARGEST_VIDEO = { width: 1920, height: 1080 } as const;
export const SMALLEST_VIDEO = { width: 160, height: 90 } as const;
/** The fastest speed a video is made at: a commit every frame and more. */
export const FASTEST_SPEED = 10_000;

export type VideoFormat = 'webm' | 'mp4';

export interface ExportRequest {
  fps: number;
  width: number;
  height: number;
  /** Playback speed: one commit every 1400 / speed ms of the video. */
  speed: number;
  /** The first and the last position shown (commits applied). */
  from: number;
  to: number;
}

export interface ExportPlan extends ExportRequest {
  /** Frames in the video: the range played, then its last commit held for one step. */
  frames: number;
}

/** Float sums land a hair either side of a whole frame; a frame is due when it is within this. */
const SLACK = 1e-9;

/** Why the request cannot be made into a video of a history of n commits, or null. */
export function exportProblem(request: ExportRequest, n: number): string | null {
  const { fps, width, height, speed, from, to } = request;
  if (!EXPORT_RATES.includes(fps as (typeof EXPORT_RATES)[number])) {
    return 'A video is made at 30 or 60 frames a second.';
  }
  const whole = (v: number) => Number.isInteger(v);
  if (
    !whole(width) ||
    !whole(height) ||
    width < SMALLEST_VIDEO.width ||
    height < SMALLEST_VIDEO.height ||
    width > LARGEST_VIDEO.width ||
    height > LARGEST_VIDEO.height
  ) {
    return `A video is at most ${LARGEST_VIDEO.width}×${LARGEST_VIDEO.height} and at least ${SMALLEST_VIDEO.width}×${SMALLEST_VIDEO.height} pixels.`;
  }
  if (!Number.isFinite(speed) || speed <= 0 || speed > FASTEST_SPEED) {
    return `The speed is a number above 0 and at most ${FASTEST_SPEED.toLocaleString('en-US')}.`;
  }
  if (!whole(from) || !whole(to) || from < 0 || to > n || from >= to) {
    return `The range ${from}–${to} is not within this history: it runs from commit 0 to ${n.toLocaleString('en-US')}, and a range ends after it starts.`;
  }
  return null;
}

/** Frames of the video for one playback step (may be a fraction). */
function framesPerStep(request: ExportRequest): number {
  return (STEP_MS / request.speed) * (request.fps / 1000);
}

export function planExport(request: ExportRequest): ExportPlan {
  const per = framesPerStep(request);
  const played = Math.ceil((request.to - request.from) * per - SLACK);
  const held = Math.max(1, Math.ceil(per - SLACK));
  return { ...request, frames: played + held };
}

/** The position frame i shows: one commit per step of the video's own time. */
export function positionAt(plan: ExportRequest, i: number): number {
  return Math.min(plan.to, plan.from + Math.floor(i / framesPerStep(plan) + SLACK));
}

/** The time of frame i in the video, in ms. */
export function frameTime(plan: ExportRequest, i: number): number {
  return (i * 1000) / plan.fps;
}

/** "882 frames · 29.4 s of video". */
export function lengthText(plan: ExportPlan): string {
  const seconds = plan.frames / plan.fps;
  return `${plan.frames.toLocaleString('en-US')} frames · ${seconds.toFixed(1)} s of video`;
}

/** "frame 300 of 2,100 · 14 % · 1:23 left" (no time left until a frame has been timed). */
export function progressText(done: number, total: number, elapsedMs: number): string {
  const percent = Math.floor((done / Math.max(1, total)) * 100);
  const head = `frame ${done.toLocaleString('en-US')} of ${total.toLocaleString('en-US')} · ${percent} %`;
  if (done <= 0) return head;
  const left = ((elapsedMs / done) * (total - done)) / 1000;
  return `${head} · ${elapsedLabel(Math.ceil(left))} left`;
}
