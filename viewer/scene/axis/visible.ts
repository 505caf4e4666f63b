// Which commits of the history can show on the stage: the helix runs along the vertical axis and
// its projection moves monotonically with height, so the visible commits are one run found by
// binary search. Drawing only that run keeps a frame's work to what the stage shows.
import { screenPoint, type View } from '../camera/camera.ts';
import { HELIX_RADIUS, VERTICAL_SCALE } from './timeline.ts';

/** Screen px beyond the stage's edges still counted as showing: larger than any bead. */
const MARGIN = 120;

const p = screenPoint();

/** Lowest and highest screen y of the helix's cross-section at world height y. */
function screenSpan(view: View, y: number): [number, number] {
  // The points of the circle nearest to and farthest from the eye, and the axis between them.
  let low = Infinity;
  let high = -Infinity;
  for (const s of [-HELIX_RADIUS, 0, HELIX_RADIUS]) {
    view.project(s * view.sy, y, s * view.cy, p);
    low = Math.min(low, p.y);
    high = Math.max(high, p.y);
  }
  return [low, high];
}

/**
 * The commits first..end-1 (of 0..k-1) whose beads can show on a stage of the view's height,
 * with the history shifted down by H / 2.
 */
export function visibleCommits(
  view: View,
  axial: Float64Array,
  k: number,
  H: number,
): { first: number; end: number } {
  const heightOf = (n: number) => axial[n] * VERTICAL_SCALE - H / 2;
  // Screen y falls as height rises: the first visible commit is the first not below the stage,
  // the last the last not above it.
  let lo = 0;
  let hi = k;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (screenSpan(view, heightOf(mid))[0] > view.height + MARGIN) lo = mid + 1;
    else hi = mid;
  }
  const first = lo;
  hi = k;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (screenSpan(view, heightOf(mid))[1] >= -MARGIN) lo = mid + 1;
    else hi = mid;
  }
  return { first, end: lo };
}
