// The helix and the beads as GPU instance records in world units. Written when the document
// or the position changes; a frame only moves the camera over them.
import type { RGB } from '../colour.ts';
import {
  helixPoint,
  HELIX_COS,
  HELIX_PIECES,
  HELIX_RADIUS,
  HELIX_SIN,
  VERTICAL_SCALE,
  type BeadTable,
} from './timeline.ts';

/** Floats per helix piece: the two world end points. */
export const HELIX_STRIDE = 6;
/** Floats per bead shape: world centre, radii at bead scale 1, px added, rim width, colour. */
export const BEAD_STRIDE = 11;
/** A rim width that the shader takes as max(1, 0.9 x bead scale). */
export const BEAD_RIM = -1;
const BEAD_ALPHA = 0.78;
const TESTS_ALPHA = 0.95;
const TESTS_PAD = 2.2;
const TESTS_RIM = 1.4;
const RING_ALPHA = 0.35;
const RING_PAD = 5;
/** Most shapes one bead needs (rim, core, tests ring), and the rings drawn over all beads. */
const SHAPES_PER_BEAD = 3;
const RINGS = 2;

/** World y of commit n before the history's shift. */
function heightOf(axial: Float64Array, n: number): number {
  return axial[n] * VERTICAL_SCALE;
}

/**
 * Every piece of the helix of the whole history, in order, cut into `pieces` per commit (the
 * full count or a divisor of it): piece p of commit i is at (i-1)*pieces+p.
 */
export function helixRecords(axial: Float64Array, pieces = HELIX_PIECES): Float32Array {
  const n = axial.length;
  const step = HELIX_PIECES / pieces;
  const out = new Float32Array(Math.max(0, n - 1) * pieces * HELIX_STRIDE);
  let o = 0;
  let x0 = HELIX_RADIUS;
  let y0 = n > 0 ? heightOf(axial, 0) : 0;
  let z0 = 0;
  for (let i = 1; i < n; i++) {
    const from = heightOf(axial, i - 1);
    const to = heightOf(axial, i);
    for (let j = 1; j <= pieces; j++) {
      const m = helixPoint(i - 1, j * step);
      const x1 = HELIX_RADIUS * HELIX_COS[m];
      const y1 = from + ((to - from) * j) / pieces;
      const z1 = HELIX_RADIUS * HELIX_SIN[m];
      out.set([x0, y0, z0, x1, y1, z1], o);
      o += HELIX_STRIDE;
      x0 = x1;
      y0 = y1;
      z0 = z1;
    }
  }
  return out;
}

/** Helix pieces drawn at position k: those up to the current commit. */
export function helixCount(k: number, pieces = HELIX_PIECES): number {
  return Math.max(0, k - 1) * pieces;
}

export interface BeadInputs {
  table: BeadTable;
  colours: readonly RGB[];
  /** Each commit's rewrite share at k. */
  shares: Float64Array;
  testsColour: RGB;
  axial: Float64Array;
  k: number;
  /** The commit the log list points at, or -1. */
  highlighted: number;
}

/** Room for the records of k beads. */
export function beadCapacity(k: number): number {
  return (k * SHAPES_PER_BEAD + RINGS) * BEAD_STRIDE;
}

/**
 * Writes the shapes of beads 0..k-1 in painting order, then the rings of the current and the
 * highlighted commit over all of them; returns the number of records. `starts` receives each
 * bead's first record, and at k the first ring's.
 */
export function writeBeadRecords(out: Float32Array, starts: Int32Array, input: BeadInputs): number {
  const { table, colours, shares, testsColour, axial, k, highlighted } = input;
  let count = 0;
  const push = (
    n: number,
    rx: number,
    ry: number,
    pad: number,
    edge: number,
    rgb: RGB,
    a: number,
  ) => {
    const m = helixPoint(n, 0);
    const o = count++ * BEAD_STRIDE;
    out[o] = HELIX_RADIUS * HELIX_COS[m];
    out[o + 1] = heightOf(axial, n);
    out[o + 2] = HELIX_RADIUS * HELIX_SIN[m];
    out[o + 3] = rx;
    out[o + 4] = ry;
    out[o + 5] = pad;
    out[o + 6] = edge;
    out[o + 7] = rgb[0] / 255;
    out[o + 8] = rgb[1] / 255;
    out[o + 9] = rgb[2] / 255;
    out[o + 10] = a;
  };
  for (let n = 0; n < k; n++) {
    starts[n] = count;
    const rx = table.rx[n];
    const ry = table.ry[n];
    const share = shares[n];
    if (share > 0) {
      // The filled core keeps the unrewritten share of the bead's area.
      push(n, rx, ry, 0, BEAD_RIM, colours[n], BEAD_ALPHA);
      const f = Math.sqrt(1 - share);
      if (f > 0.02) push(n, rx * f, ry * f, 0, 0, colours[n], BEAD_ALPHA);
    } else {
      push(n, rx, ry, 0, 0, colours[n], BEAD_ALPHA);
    }
    if (table.tc[n]) push(n, rx, ry, TESTS_PAD, TESTS_RIM, testsColour, TESTS_ALPHA);
  }
  starts[k] = count;
  const rings = highlighted >= 0 && highlighted < k - 1 ? [k - 1, highlighted] : [k - 1];
  for (const n of rings) {
    if (n < 0) continue;
    const r = Math.max(table.rx[n], table.ry[n]);
    push(n, r, r, RING_PAD, 1, colours[n], RING_ALPHA);
  }
  return count;
}
