// How much the scene draws, chosen from the intervals between the frames it gets: without a GPU
// the browser draws in software, and every shape costs frame time. Slow frames step the detail
// down at once (two levels when they are very slow); fast frames step it back up only after a
// while, and a step up that had to be undone waits twice as long before it is tried again, so
// the level settles instead of flickering.
import { HOUR_PIECES } from './axis/draw.ts';
import { HELIX_PIECES } from './axis/timeline.ts';
import { TRAIL_SEGMENTS } from './orbits/draw.ts';

/** What a frame draws at one level of detail. */
// A software rasteriser's frame time follows the number of shapes far more than their size, so
// the levels draw fewer shapes, not fewer pixels.
export interface Detail {
  /** Segments per trail. */
  trailSegments: number;
  /** Whether a knot's halo has its ring. */
  haloRing: boolean;
  /** Helix pieces per commit: 4, or fewer and longer. */
  helixPieces: number;
  /** Strokes per arc of the hour ring. */
  hourPieces: number;
}

/** Level 0 is the full scene; each further level draws less. */
export const DETAIL_LEVELS: readonly Detail[] = [
  {
    trailSegments: TRAIL_SEGMENTS,
    haloRing: true,
    helixPieces: HELIX_PIECES,
    hourPieces: HOUR_PIECES,
  },
  {
    trailSegments: TRAIL_SEGMENTS / 2,
    haloRing: true,
    helixPieces: HELIX_PIECES,
    hourPieces: HOUR_PIECES,
  },
  { trailSegments: TRAIL_SEGMENTS / 4, haloRing: false, helixPieces: 2, hourPieces: 2 },
  { trailSegments: TRAIL_SEGMENTS / 8, haloRing: false, helixPieces: 1, hourPieces: 2 },
];

export const COARSEST = DETAIL_LEVELS.length - 1;

export interface DetailTuning {
  /** A frame interval above this is slow, ms. */
  slowMs: number;
  /** A frame interval below this leaves room for more detail, ms. */
  fastMs: number;
  /** Frames judged together: their median decides, so that one long frame changes nothing. */
  window: number;
  /** Fast frame time before the first step up from a level, ms. */
  upAfterMs: number;
  /** The longest wait before a step up, however often steps up failed, ms. */
  upAfterMaxMs: number;
  /** A step down within this long after a step up undoes it, ms. */
  trialMs: number;
  /** A median this many times `slowMs` steps down two levels at once. */
  muchSlower: number;
  /** A longer interval is a pause (a hidden page, a film), not a slow frame, ms. */
  stallMs: number;
  /** Frame time judged by nothing at first, while shaders compile and fonts load, ms. */
  warmupMs: number;
}

export const DEFAULT_TUNING: DetailTuning = {
  slowMs: 50,
  fastMs: 25,
  window: 3,
  upAfterMs: 3000,
  upAfterMaxMs: 60_000,
  trialMs: 6000,
  muchSlower: 4,
  stallMs: 5000,
  warmupMs: 1000,
};

/** Chooses the level of detail from frame intervals; it keeps no clock of its own. */
export class DetailGovernor {
  private current = 0;
  private readonly recent: Float64Array;
  private seen = 0;
  private readonly sorted: Float64Array;
  /** Fast frame time gathered at this level. */
  private fastFor = 0;
  /** Frame time since the level last changed. */
  private sinceChange = 0;
  private lastStepWasUp = false;
  private warmedFor = 0;
  /** Per level, the fast time needed before stepping up from it. */
  private readonly upAfter: number[];

  constructor(private readonly tuning: DetailTuning = DEFAULT_TUNING) {
    this.recent = new Float64Array(tuning.window);
    this.sorted = new Float64Array(tuning.window);
    this.upAfter = DETAIL_LEVELS.map(() => tuning.upAfterMs);
  }

  get level(): number {
    return this.current;
  }

  /** Takes the interval since the previous frame, ms; returns the level to draw the next at. */
  frame(intervalMs: number): number {
    const t = this.tuning;
    if (!(intervalMs >= 0) || intervalMs > t.stallMs) return this.current;
    if (this.warmedFor < t.warmupMs) {
      this.warmedFor += intervalMs;
      return this.current;
    }
    this.recent[this.seen % t.window] = intervalMs;
    this.seen++;
    this.sinceChange += intervalMs;
    if (this.seen < t.window) return this.current;
    const median = this.median();
    if (median > t.slowMs) {
      if (this.current < COARSEST) this.stepDown(median > t.muchSlower * t.slowMs ? 2 : 1);
    } else if (median < t.fastMs && this.current > 0) {
      // Only fast frames' own time counts: a pause between them is not room to spare.
      if (intervalMs < t.fastMs) this.fastFor += intervalMs;
      if (this.fastFor >= this.upAfter[this.current]) this.change(this.current - 1, true);
    } else {
      this.fastFor = 0;
    }
    return this.current;
  }

  private stepDown(levels: number): void {
    const from = this.current;
    if (this.lastStepWasUp && this.sinceChange < this.tuning.trialMs) {
      // The step up from the level below did not hold: try it again later.
      const below = from + 1;
      this.upAfter[below] = Math.min(this.tuning.upAfterMaxMs, this.upAfter[below] * 2);
    }
    this.change(Math.min(COARSEST, from + levels), false);
  }

  private change(level: number, up: boolean): void {
    this.current = level;
    this.lastStepWasUp = up;
    this.seen = 0;
    this.fastFor = 0;
    this.sinceChange = 0;
  }

  private median(): number {
    const s = this.sorted;
    s.set(this.recent);
    s.sort();
    const mid = s.length >> 1;
    return s.length % 2 === 1 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
  }
}
