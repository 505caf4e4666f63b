/** World units of height per axial unit. */
export const VERTICAL_SCALE = 240 / 1100;
export const COMMITS_PER_TURN = 12;
export const HELIX_RADIUS = 13;
const DAY_MS = 86_400_000;
const MAX_TICKS = 10;
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export interface DayTick {
  axial: number;
  label: string;
}

/**
 * Height along the axis per commit: each gap adds log2(1 + minutes), so bursts stay tight and
 * long pauses stay readable. A missing or negative gap adds nothing.
 */
export function axialPositions(commits: readonly { gap?: number | null }[]): Float64Array {
  const out = new Float64Array(commits.length);
  for (let i = 1; i < commits.length; i++) {
    const g = commits[i].gap;
    out[i] = out[i - 1] + Math.log2(1 + (typeof g === 'number' && g > 0 ? g : 0));
  }
  return out;
}

export function commitTimes(commits: readonly { t: string }[]): Float64Array {
  return Float64Array.from(commits, (c) => Date.parse(c.t));
}

/** The UTC offset written at the end of a timestamp, in minutes; 0 for "Z" or none. */
export function timeOffsetMinutes(t: string): number {
  const m = /([+-])(\d{2}):(\d{2})$/.exec(t);
  if (!m) return 0;
  return (m[1] === '-' ? -1 : 1) * (Number(m[2]) * 60 + Number(m[3]));
}

/** The axial position at which a commit at `instant` would stand. */
export function timeToAxial(times: Float64Array, axial: Float64Array, instant: number): number {
  if (times.length === 0 || instant <= times[0]) return 0;
  let lo = 0;
  let hi = times.length - 1;
  // Last commit at or before the instant.
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (times[mid] <= instant) lo = mid;
    else hi = mid - 1;
  }
  return axial[lo] + Math.log2(1 + (instant - times[lo]) / 60000);
}

/** Local midnights (in the first commit's offset) between the first and last commit, at most 10. */
export function dayTicks(
  times: Float64Array,
  axial: Float64Array,
  offsetMinutes: number,
): DayTick[] {
  if (times.length === 0) return [];
  const shift = offsetMinutes * 60000;
  const first = times[0] + shift;
  const last = times[times.length - 1] + shift;
  const start = Math.ceil(first / DAY_MS) * DAY_MS;
  if (!(start <= last)) return [];
  const count = Math.floor((last - start) / DAY_MS) + 1;
  const stride = Math.max(1, Math.ceil(count / MAX_TICKS));
  const ticks: DayTick[] = [];
  for (let i = 0; i < count; i += stride) {
    const midnight = start + i * DAY_MS;
    const date = new Date(midnight);
    ticks.push({
      axial: timeToAxial(times, axial, midnight - shift),
      label: `${MONTHS[date.getUTCMonth()]} ${date.getUTCDate()}`,
    });
  }
  return ticks;
}

/**
 * Pieces of helix between two beads: max(2, ceil(angle step x 6)), the same for every pair since
 * the angle step is constant.
 */
export const HELIX_PIECES = Math.max(2, Math.ceil(((2 * Math.PI) / COMMITS_PER_TURN) * 6));
const TURN_POINTS = COMMITS_PER_TURN * HELIX_PIECES;
/** Unit-circle points of every helix piece end; the helix repeats them each turn. */
export const HELIX_COS = Float64Array.from({ length: TURN_POINTS }, (_, m) =>
  Math.cos((m / TURN_POINTS) * 2 * Math.PI),
);
export const HELIX_SIN = Float64Array.from({ length: TURN_POINTS }, (_, m) =>
  Math.sin((m / TURN_POINTS) * 2 * Math.PI),
);

/** Index into the helix tables of piece `j` after commit n (j = 0 is commit n itself). */
export function helixPoint(n: number, j: number): number {
  return (n * HELIX_PIECES + j) % TURN_POINTS;
}

/** Helix height of the history up to k, and the axis half-length drawn around it. */
export function helixHeight(axial: Float64Array, k: number): number {
  return k > 0 ? axial[k - 1] * VERTICAL_SCALE : 0;
}

export function axisHalfLength(H: number): number {
  return Math.max(24, H / 2 + 12);
}

/** Per commit, what its bead's shape needs; built once per document. */
export interface BeadTable {
  /** Radii at bead scale 1: width from the files touched, height from the lines changed. */
  rx: Float64Array;
  ry: Float64Array;
  tc: Uint8Array;
}

export function beadTable(
  commits: readonly { files: number; add: number; del: number; tc: number }[],
): BeadTable {
  return {
    rx: Float64Array.from(commits, (c) => 1.1 + 0.75 * Math.log2(1 + c.files)),
    ry: Float64Array.from(commits, (c) => 0.9 + Math.log2(1 + c.add + c.del) / 2.6),
    tc: Uint8Array.from(commits, (c) => (c.tc ? 1 : 0)),
  };
}

/** Half-width of an hour arc: 0.35 px empty, 2 px at a fifth of all commits or more. */
export function hourHalfWidth(count: number, total: number): number {
  return (0.7 + 3.3 * Math.min(1, count / total / 0.2)) / 2;
}
