// The two small curves of the Code tab: mean complexity and the share of files over the limit,
// each with a now-line that follows the position. The geometry is computed first, in a
// 300 by 64 drawing stretched to the tab's width; rendering only writes it out.
import { roundHalfUp } from '../../model/rounding.ts';
import type { ControlsWindow } from '../../lib/controls/window.ts';
import { count, oneDecimal, type Range } from '../../lib/format.ts';
import { h } from '../dom.ts';

export const WIDTH = 300;
export const HEIGHT = 64;

export type NowLineId = 'cc-now' | 'over-now';

export interface CurveModel {
  nowId: NowLineId;
  /** The accessible name of the drawing. */
  label: string;
  caption: string;
  /** The left column's top label; its bottom reads "0". */
  top: string;
  /** Dates of the first and the last commit, under the drawing's two ends. */
  dates: readonly [string, string];
  /** One path per unbroken run of values. */
  pieces: string[];
  /** Shaded x spans. */
  shades: Range[];
  /** The controls' band as one closed path, or null. */
  band: string | null;
}

const coordinate = (n: number) => String(Math.round(n * 100) / 100);

function xAt(i: number, n: number): number {
  return n > 1 ? (i / (n - 1)) * WIDTH : 0;
}

/** The line through the values in order, broken at empty entries. */
export function linePieces(values: readonly (number | null)[], yOf: (v: number) => number) {
  const pieces: string[] = [];
  let piece = '';
  values.forEach((v, i) => {
    if (v === null) {
      if (piece) pieces.push(piece);
      piece = '';
      return;
    }
    piece += `${piece ? 'L' : 'M'}${coordinate(xAt(i, values.length))} ${coordinate(yOf(v))}`;
  });
  if (piece) pieces.push(piece);
  return pieces;
}

function drawable(series: readonly (number | null)[]): boolean {
  return series.length >= 2 && series.some((v) => v !== null);
}

function largest(series: readonly (number | null)[]): number {
  let top = 0;
  for (const v of series) if (v !== null && v > top) top = v;
  return top;
}

/**
 * The first and the last fifth of the first `judged` of n commits, the spans the complexity
 * change compares; at the drawing's two ends when all n are judged.
 */
export function fifths(n: number, judged = n): Range[] {
  const f = Math.max(1, roundHalfUp(judged / 5));
  return [
    [0, xAt(f - 1, n)],
    [xAt(judged - f, n), judged === n ? WIDTH : xAt(judged - 1, n)],
  ];
}

export function complexityCurve(
  series: readonly (number | null)[],
  dates: readonly [string, string],
  w: ControlsWindow,
): CurveModel | null {
  if (!drawable(series)) return null;
  const peak = largest(series);
  const top = peak > 0 ? 1.1 * peak : 1;
  return {
    nowId: 'cc-now',
    label: 'Mean complexity per function at each commit',
    caption: w.cut
      ? `Mean paths per function at each commit. The shaded spans are the first and last fifth of the first ${count(w.judged)} commits, the two the change above compares.`
      : 'Mean paths per function at each commit. The shaded ends are the first and last fifth of the commits, the two the change above compares.',
    top: oneDecimal(top),
    dates,
    pieces: linePieces(series, (v) => HEIGHT - (v / top) * HEIGHT),
    shades: fifths(series.length, Math.min(w.judged, series.length)),
    band: null,
  };
}

/** The band's closed shape: along the highs to the last entry, back along the lows. */
export function bandPath(band: readonly (Range | null)[], n: number): string | null {
  const points: { x: number; low: number; high: number }[] = [];
  band.slice(0, n).forEach((r, i) => {
    if (r) points.push({ x: xAt(i, n), low: r[0], high: r[1] });
  });
  if (points.length === 0) return null;
  const y = (share: number) => coordinate(HEIGHT - share * HEIGHT);
  const highs = points.map((p, i) => `${i ? 'L' : 'M'}${coordinate(p.x)} ${y(p.high)}`);
  const lows = points.reverse().map((p) => `L${coordinate(p.x)} ${y(p.low)}`);
  return `${highs.join('')}${lows.join('')}Z`;
}

export function overLimitCurve(
  series: readonly (number | null)[],
  band: readonly (Range | null)[],
  dates: readonly [string, string],
): CurveModel | null {
  if (!drawable(series)) return null;
  const caption =
    'Share of files whose most complex function has more than 10 paths, at each commit. The shaded band is the range of the four human-written controls at the same commit.';
  return {
    nowId: 'over-now',
    label: "Share of files over the NIST limit at each commit, over the human controls' range",
    caption:
      series.length > band.length
        ? `${caption} It stops at commit ${count(band.length)}, where the controls end.`
        : caption,
    top: '100 %',
    dates,
    pieces: linePieces(series, (v) => HEIGHT - v * HEIGHT),
    shades: [],
    band: bandPath(band, series.length),
  };
}

/** Where the now-lines stand at position k of N commits; null when there is nothing to move. */
export function nowX(k: number, n: number): number | null {
  if (n < 2) return null;
  return (Math.max(0, k - 1) / (n - 1)) * WIDTH;
}

/** Moves whichever now-lines the page holds; the drawings themselves are not touched. */
export function moveNowLines(root: Document | HTMLElement, k: number, n: number): void {
  const x = nowX(k, n);
  if (x === null) return;
  for (const id of ['cc-now', 'over-now'] as const) {
    const line = root.querySelector(`#${id}`);
    line?.setAttribute('x1', String(x));
    line?.setAttribute('x2', String(x));
  }
}

const SVG = 'http://www.w3.org/2000/svg';

function svg(tag: string, attrs: Record<string, string | number>): SVGElement {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, String(value));
  return node;
}

// Strokes keep their width however far the drawing is stretched.
const FIXED_STROKE = { 'vector-effect': 'non-scaling-stroke' };

export function renderCurve(model: CurveModel): HTMLElement {
  const drawing = svg('svg', {
    viewBox: `0 0 ${WIDTH} ${HEIGHT}`,
    preserveAspectRatio: 'none',
    role: 'img',
    'aria-label': model.label,
  });
  for (const [x0, x1] of model.shades) {
    drawing.append(
      svg('rect', { class: 'curve-shade', x: x0, y: 0, width: x1 - x0, height: HEIGHT }),
    );
  }
  if (model.band) drawing.append(svg('path', { class: 'curve-band', d: model.band }));
  for (const d of model.pieces) {
    drawing.append(svg('path', { class: 'curve-line', d, ...FIXED_STROKE }));
  }
  drawing.append(
    svg('line', {
      id: model.nowId,
      class: 'curve-now',
      x1: 0,
      x2: 0,
      y1: 0,
      y2: HEIGHT,
      ...FIXED_STROKE,
    }),
  );
  return h(
    'figure',
    { class: 'curve' },
    h(
      'div',
      { class: 'curve-plot' },
      h(
        'div',
        { class: 'curve-y num', 'aria-hidden': 'true' },
        h('span', null, model.top),
        h('span', null, '0'),
      ),
      drawing,
    ),
    h(
      'div',
      { class: 'curve-dates num' },
      h('span', null, model.dates[0]),
      h('span', null, model.dates[1]),
    ),
    h('figcaption', { class: 'small' }, model.caption),
  );
}
