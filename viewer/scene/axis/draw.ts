import type { RGB } from '../colour.ts';
import { labelSize, screenPoint, type View } from '../camera/camera.ts';
import type { Painter, TextPainter } from '../gpu/painter.ts';
import {
  helixPoint,
  hourHalfWidth,
  HELIX_COS,
  HELIX_PIECES,
  HELIX_RADIUS,
  HELIX_SIN,
  VERTICAL_SCALE,
  type BeadTable,
  type DayTick,
} from './timeline.ts';

const HOUR_RING = 214;
const HOUR_LABEL = 227;
const HOUR_LABELS = [
  [0, '0h'],
  [6, '6h'],
  [12, '12h'],
  [18, '18h'],
] as const;

/** A drawn bead: projected centre and drawn radii, CSS px. */
export interface BeadMark {
  x: number;
  y: number;
  rx: number;
  ry: number;
}

const p = screenPoint();
const q = screenPoint();

/** 24 arcs in the plane Y = 0, one per hour of the day, wider the more commits landed in it. */
export function drawHourRing(
  view: View,
  out: Painter,
  text: TextPainter,
  ink: RGB,
  hours: readonly number[],
): void {
  let total = 0;
  for (let n = 0; n < 24; n++) total += hours[n] ?? 0;
  total = Math.max(1, total);
  for (let n = 0; n < 24; n++) {
    const hw = hourHalfWidth(hours[n] ?? 0, total);
    const a0 = (n / 24) * 2 * Math.PI - Math.PI / 2;
    const a1 = ((n + 0.92) / 24) * 2 * Math.PI - Math.PI / 2;
    view.project(HOUR_RING * Math.cos(a0), 0, HOUR_RING * Math.sin(a0), p);
    for (let j = 1; j <= 4; j++) {
      const a = a0 + ((a1 - a0) * j) / 4;
      view.project(HOUR_RING * Math.cos(a), 0, HOUR_RING * Math.sin(a), q);
      out.capsule(p.x, p.y, q.x, q.y, hw, ink, 0.45);
      p.x = q.x;
      p.y = q.y;
    }
  }
  if (view.dist < 3) {
    const size = labelSize(10 * view.R);
    for (const [h, label] of HOUR_LABELS) {
      const a = (h / 24) * 2 * Math.PI - Math.PI / 2;
      view.project(HOUR_LABEL * Math.cos(a), 0, HOUR_LABEL * Math.sin(a), p);
      text.label(label, p.x, p.y, size, 0.55, 'center');
    }
  }
}

/** Helix through the beads so far, the central axis with its arrow heads, and the day ticks. */
export function drawAxis(
  view: View,
  out: Painter,
  text: TextPainter,
  ink: RGB,
  axial: Float64Array,
  ticks: readonly DayTick[],
  k: number,
  H: number,
  A: number,
): void {
  if (k > 1) {
    let y0 = axial[0] * VERTICAL_SCALE - H / 2;
    view.project(HELIX_RADIUS, y0, 0, p);
    for (let i = 1; i < k; i++) {
      const y1 = axial[i] * VERTICAL_SCALE - H / 2;
      for (let j = 1; j <= HELIX_PIECES; j++) {
        const m = helixPoint(i - 1, j);
        const y = y0 + ((y1 - y0) * j) / HELIX_PIECES;
        view.project(HELIX_RADIUS * HELIX_COS[m], y, HELIX_RADIUS * HELIX_SIN[m], q);
        out.capsule(p.x, p.y, q.x, q.y, 0.45, ink, 0.26);
        p.x = q.x;
        p.y = q.y;
      }
      y0 = y1;
    }
  }

  view.project(0, -A, 0, p);
  view.project(0, A, 0, q);
  out.capsule(p.x, p.y, q.x, q.y, 0.35, ink, 0.14, true);

  // Arrow heads in screen space, so they point up at the top and down at the bottom.
  view.project(0, A + 8, 0, p);
  out.capsule(p.x - 3, p.y + 2, p.x, p.y - 5, 0.9, ink, 0.5, true);
  out.capsule(p.x + 3, p.y + 2, p.x, p.y - 5, 0.9, ink, 0.5, true);
  view.project(0, -(A + 8), 0, p);
  out.capsule(p.x - 3, p.y - 2, p.x, p.y + 5, 0.9, ink, 0.5, true);
  out.capsule(p.x + 3, p.y - 2, p.x, p.y + 5, 0.9, ink, 0.5, true);

  const current = k > 0 ? axial[k - 1] : 0;
  const labels = view.dist > 0.55;
  const size = labelSize(9 * view.R);
  let lastY = -1e9;
  for (const tick of ticks) {
    if (tick.axial > current) break;
    view.project(0, tick.axial * VERTICAL_SCALE - H / 2, 0, p);
    out.capsule(p.x - 5, p.y, p.x + 5, p.y, 0.5, ink, 0.24, true);
    if (labels && Math.abs(p.y - lastY) > 13) {
      text.label(tick.label, p.x + 14, p.y, size, 0.42, 'left');
      lastY = p.y;
    }
  }
}

/**
 * One bead per commit up to k, last of all so that beads sit on everything. Refills `marks`
 * in commit order, reusing its entries. `shares` holds each commit's rewrite share at k.
 */
export function drawBeads(
  view: View,
  out: Painter,
  table: BeadTable,
  colours: readonly RGB[],
  shares: Float64Array,
  testsColour: RGB,
  axial: Float64Array,
  k: number,
  H: number,
  highlighted: number,
  marks: BeadMark[],
): void {
  const b = view.R / Math.max(1, view.dist);
  marks.length = Math.min(marks.length, k);
  for (let n = 0; n < k; n++) {
    const col = colours[n];
    const m = helixPoint(n, 0);
    view.project(
      HELIX_RADIUS * HELIX_COS[m],
      axial[n] * VERTICAL_SCALE - H / 2,
      HELIX_RADIUS * HELIX_SIN[m],
      p,
    );
    const rx = table.rx[n] * b;
    const ry = table.ry[n] * b;
    const share = shares[n];
    if (share > 0) {
      // The filled core keeps the unrewritten share of the bead's area.
      out.ellipse(p.x, p.y, rx, ry, col, 0.78, Math.max(1, 0.9 * b));
      const f = Math.sqrt(1 - share);
      if (f > 0.02) out.ellipse(p.x, p.y, rx * f, ry * f, col, 0.78);
    } else {
      out.ellipse(p.x, p.y, rx, ry, col, 0.78);
    }
    if (table.tc[n]) out.ellipse(p.x, p.y, rx + 2.2, ry + 2.2, testsColour, 0.95, 1.4);
    let mark = marks[n];
    if (mark === undefined) {
      mark = { x: 0, y: 0, rx: 0, ry: 0 };
      marks[n] = mark;
    }
    mark.x = p.x;
    mark.y = p.y;
    mark.rx = rx;
    mark.ry = ry;
    if (n === k - 1 || n === highlighted) {
      const r = Math.max(rx, ry) + 5;
      out.ellipse(p.x, p.y, r, r, col, 0.35, 1);
    }
  }
}
