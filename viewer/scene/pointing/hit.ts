/** Result of measuring a pointer against one sampled trail. */
export interface TrailHit {
  /** Squared distance in CSS px². */
  d2: number;
  /** Mean depth of the nearest segment's two ends. */
  depth: number;
}

/**
 * Squared distance from (px, py) to the polyline of (x, y, depth) triples; on equal distances the
 * first segment that reaches it gives the depth.
 */
export function trailDistance(
  samples: Float64Array,
  px: number,
  py: number,
  out: TrailHit,
): TrailHit {
  let best = Infinity;
  let depth = 0;
  for (let i = 0; i + 5 < samples.length; i += 3) {
    const ax = samples[i];
    const ay = samples[i + 1];
    const bx = samples[i + 3];
    const by = samples[i + 4];
    const ex = bx - ax;
    const ey = by - ay;
    const len2 = ex * ex + ey * ey;
    let t = len2 > 0 ? ((px - ax) * ex + (py - ay) * ey) / len2 : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const dx = px - (ax + ex * t);
    const dy = py - (ay + ey * t);
    const d2 = dx * dx + dy * dy;
    if (d2 < best) {
      best = d2;
      depth = (samples[i + 2] + samples[i + 5]) / 2;
    }
  }
  out.d2 = best;
  out.depth = depth;
  return out;
}

/** Within 15 px (inclusive) a trail can be picked up. */
export const PICK_D2 = 225;
/** A held trail stays held until the pointer is 25.5 px away. */
export const KEEP_D2 = 650.25;

const hit: TrailHit = { d2: 0, depth: 0 };

/**
 * The trail under the pointer: of the pointable trails within 15 px, the nearest the viewer;
 * on equal depth the one whose samples were recorded first.
 */
export function pickTrail(
  samples: ReadonlyMap<number, Float64Array>,
  pointable: (u: number) => boolean,
  px: number,
  py: number,
): number | null {
  let winner: number | null = null;
  let winnerDepth = Infinity;
  for (const [u, s] of samples) {
    if (!pointable(u)) continue;
    trailDistance(s, px, py, hit);
    if (hit.d2 > PICK_D2) continue;
    if (hit.depth < winnerDepth) {
      winner = u;
      winnerDepth = hit.depth;
    }
  }
  return winner;
}

/** Whether the pointer is still close enough to a held trail to keep it. */
export function keepsTrail(samples: Float64Array, px: number, py: number): boolean {
  return trailDistance(samples, px, py, hit).d2 < KEEP_D2;
}
