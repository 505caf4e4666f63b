import type { RGB } from '../colour.ts';
import { labelSize, screenPoint, type View } from '../camera/camera.ts';
import type { Painter, TextPainter } from '../gpu/painter.ts';
import {
  helixPoint,
  hourHalfWidth,
  HELIX_COS,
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

/** The part of the stage left uncovered by the page, from `left` to `right` in CSS px. */
export interface Span {
  left: number;
  right: number;
}

/** Room kept between an hour label and the edge of the uncovered stage. */
const LABEL_ROOM = 6;

/** Strokes per hour arc at full detail. */
export const HOUR_PIECES = 4;

/**
 * 24 arcs in the plane Y = 0, one per hour of the day, wider the more commits landed in it, each
 * of `pieces` strokes. The labels stay inside `span`, so panels over the sides of the stage do
 * not cover them.
 */
export function drawHourRing(
  view: View,
  out: Painter,
  text: TextPainter,
  ink: RGB,
  hours: readonly number[],
  span: Span = { left: -Infinity, right: Infinity },
  pieces = HOUR_PIECES,
): void {
  let total = 0;
  for (let n = 0; n < 24; n++) total += hours[n] ?? 0;
  total = Math.max(1, total);
  for (let n = 0; n < 24; n++) {
    const hw = hourHalfWidth(hours[n] ?? 0, total);
    const a0 = (n / 24) * 2 * Math.PI - Math.PI / 2;
    const a1 = ((n + 0.92) / 24) * 2 * Math.PI - Math.PI / 2;
    view.project(HOUR_RING * Math.cos(a0), 0, HOUR_RING * Math.sin(a0), p);
    for (let j = 1; j <= pieces; j++) {
      const a = a0 + ((a1 - a0) * j) / pieces;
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
      // Half the label's width: its characters are about 0.6 em wide.
      const half = label.length * size * 0.3 + LABEL_ROOM;
      const x = Math.min(Math.max(p.x, span.left + half), span.right - half);
      text.label(label, x, p.y, size, 0.55, 'center');
    }
  }
}

/**
 * The central axis with its arrow heads, and the day ticks. The helix through the beads is drawn
 * by its GPU layer (layers.ts).
 */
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
 * Where the beads up to k were drawn (the GPU layer draws them; these are for outside callers):
 * projected centres and drawn radii, in commit order. Refills `marks`, reusing its entries.
 */
export function beadMarks(
  view: View,
  table: BeadTable,
  axial: Float64Array,
  k: number,
  H: number,
  marks: BeadMark[],
): BeadMark[] {
  const b = view.R / Math.max(1, view.dist);
  marks.length = Math.min(marks.length, k);
  for (let n = 0; n < k; n++) {
    const m = helixPoint(n, 0);
    view.project(
      HELIX_RADIUS * HELIX_COS[m],
      axial[n] * VERTICAL_SCALE - H / 2,
      HELIX_RADIUS * HELIX_SIN[m],
      p,
    );
    let mark = marks[n];
    if (mark === undefined) {
      mark = { x: 0, y: 0, rx: 0, ry: 0 };
      marks[n] = mark;
    }
    mark.x = p.x;
    mark.y = p.y;
    mark.rx = table.rx[n] * b;
    mark.ry = table.ry[n] * b;
  }
  return marks;
}
