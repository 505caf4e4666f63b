// The recording overlay: the repository, the position and date, a legend of areas and the
// complexity ramp, painted over the composite on every frame. Pure drawing over a 2D context,
// laid out in CSS pixels, narrow below 700 px and wide from there.
import { count, counted, dayCount } from '../../lib/format.ts';

export interface OverlayTheme {
  paper: string;
  ink: string;
  ink2: string;
  muted: string;
  sans: string;
  mono: string;
}

export interface OverlayArea {
  label: string;
  color: string;
}

export interface OverlayState {
  repo: string;
  commits: number;
  days: number;
  /** Date forms of the first and the last commit. */
  firstDate: string;
  lastDate: string;
  k: number;
  n: number;
  /** Of commit k; null at k = 0 or when the commit has none. */
  date: string | null;
  time: string | null;
  subject: string | null;
  areas: readonly OverlayArea[];
  /** The ramp's colours at CC 8, 16, 24, 32 and 40. */
  ramp: readonly string[];
}

type Ctx = CanvasRenderingContext2D;

export const NARROW_BELOW = 700;
const WIDE_MARGIN = 24;
const LEGEND_TEXT = 'axis: time, log-compressed · bead: one commit · orbit: one unit';
const WIDE_NOTES = [
  'axis: time, log-compressed · marks are day boundaries',
  'bead: one commit — height is lines, width is files',
  'orbit: one unit — radius is its area, wave is rework',
  'outer ring: hour of day, labelled 0h, 6h, 12h, 18h',
];

/** The text, or its longest beginning that fits with "…" after it, or "…" alone. */
export function fitText(ctx: Ctx, text: string, limit: number): string {
  if (ctx.measureText(text).width <= limit) return text;
  let low = 0;
  let high = text.length;
  while (low < high) {
    const middle = Math.ceil((low + high) / 2);
    if (ctx.measureText(text.slice(0, middle) + '…').width <= limit) low = middle;
    else high = middle - 1;
  }
  return low === 0 ? '…' : text.slice(0, low) + '…';
}

/** The wide layout's subject: its first 57 characters and "…" when it is longer than 58. */
export function cutSubject(subject: string): string {
  return subject.length > 58 ? subject.slice(0, 57) + '…' : subject;
}

/** A plate under a block of text at (x, y), bw wide and bh high. */
function plate(ctx: Ctx, theme: OverlayTheme, x: number, y: number, bw: number, bh: number): void {
  ctx.save();
  ctx.globalAlpha = 0.82;
  ctx.fillStyle = theme.paper;
  ctx.beginPath();
  ctx.roundRect(x - 10, y - 8, bw + 20, bh + 16, 8);
  ctx.fill();
  ctx.restore();
}

function text(ctx: Ctx, value: string, x: number, y: number, font: string, color: string): void {
  ctx.font = font;
  ctx.fillStyle = color;
  ctx.fillText(value, x, y);
}

function widthOf(ctx: Ctx, value: string, font: string): number {
  ctx.font = font;
  return ctx.measureText(value).width;
}

function dot(ctx: Ctx, x: number, y: number, color: string): void {
  ctx.fillStyle = color;
  ctx.beginPath();
  ctx.arc(x, y, 4, 0, Math.PI * 2);
  ctx.fill();
}

function rampBar(ctx: Ctx, ramp: readonly string[], x: number, y: number, w: number, bh: number) {
  const gradient = ctx.createLinearGradient(x, 0, x + w, 0);
  ramp.forEach((color, i) => gradient.addColorStop(i / (ramp.length - 1), color));
  ctx.fillStyle = gradient;
  ctx.beginPath();
  ctx.roundRect(x, y, w, bh, bh / 2);
  ctx.fill();
}

/** Upper-cased, weight 500, 9.5 px, letter by letter with 1.1 px after each. */
function smallCaps(ctx: Ctx, theme: OverlayTheme, value: string, x: number, y: number): void {
  ctx.font = `500 9.5px ${theme.sans}`;
  ctx.fillStyle = theme.muted;
  let at = x;
  for (const letter of value.toUpperCase()) {
    ctx.fillText(letter, at, y);
    at += ctx.measureText(letter).width + 1.1;
  }
}

function positionLine(state: OverlayState): string {
  const base = `commit ${count(state.k)} of ${count(state.n)}`;
  return state.date !== null ? `${base} · ${state.date} · ${state.time ?? ''}` : base;
}

/** The areas' legend rows: each area takes 14 + its label + 12, rows no wider than `limit`. */
export function legendRows(widths: readonly number[], limit: number): number[][] {
  const rows: number[][] = [];
  let row: number[] = [];
  let used = 0;
  widths.forEach((width, i) => {
    const take = 14 + width + 12;
    if (row.length > 0 && used + take > limit) {
      rows.push(row);
      row = [];
      used = 0;
    }
    row.push(i);
    used += take;
  });
  if (row.length > 0) rows.push(row);
  return rows;
}

function paintNarrow(ctx: Ctx, w: number, h: number, s: OverlayState, t: OverlayTheme): void {
  const o = w - 32;
  const small = `11.5px ${t.sans}`;
  plate(ctx, t, 16, 16, o, s.subject !== null ? 63 : 46);
  ctx.font = `500 17px ${t.sans}`;
  text(ctx, fitText(ctx, s.repo, o), 16, 30, ctx.font, t.ink);
  text(ctx, `${counted(s.commits, 'commit')} · ${dayCount(s.days)}`, 16, 47, small, t.ink2);
  text(ctx, positionLine(s), 16, 64, small, t.ink2);
  if (s.subject !== null) {
    ctx.font = `12px ${t.sans}`;
    text(ctx, fitText(ctx, s.subject, o), 16, 82, ctx.font, t.ink);
  }

  const widths = s.areas.map((area) => widthOf(ctx, area.label, small));
  const rows = legendRows(widths, o);
  const p = rows.length * 17 + 30 + 16;
  const top = h - 16 - p;
  plate(ctx, t, 16, top, o, p);
  rows.forEach((row, r) => {
    const baseline = top + 12 + r * 17;
    let x = 16;
    for (const i of row) {
      dot(ctx, x + 4, baseline - 4, s.areas[i].color);
      text(ctx, s.areas[i].label, x + 14, baseline, small, t.ink2);
      x += 14 + widths[i] + 12;
    }
  });
  // Where the plate's height puts the last row, also when there are no areas at all.
  const y = top + 12 + (rows.length - 1) * 17 + 21;
  const bar = Math.min(160, o);
  rampBar(ctx, s.ramp, 16, y, bar, 7);
  const mono = `10px ${t.mono}`;
  text(ctx, 'CC 8', 16, y + 19, mono, t.muted);
  ctx.textAlign = 'right';
  text(ctx, '40', 16 + bar, y + 19, mono, t.muted);
  ctx.textAlign = 'left';
  ctx.font = `10.5px ${t.sans}`;
  text(ctx, fitText(ctx, LEGEND_TEXT, o), 16, y + 34, ctx.font, t.muted);
}

function paintWideTop(ctx: Ctx, w: number, s: OverlayState, t: OverlayTheme): void {
  const m = WIDE_MARGIN;
  const title = `500 19px ${t.sans}`;
  const line = `12px ${t.sans}`;
  const summary = `${counted(s.commits, 'non-merge commit')} · ${dayCount(s.days)} · ${s.firstDate} – ${s.lastDate}`;
  plate(ctx, t, m, m, Math.max(widthOf(ctx, s.repo, title), widthOf(ctx, summary, line)), 36);
  text(ctx, s.repo, m, 40, title, t.ink);
  text(ctx, summary, m, 58, line, t.ink2);

  const right = w - m;
  const where = `commit ${count(s.k)} of ${count(s.n)}`;
  const when = s.date !== null ? `${s.date} · ${s.time ?? ''}` : null;
  const subject = s.subject !== null ? cutSubject(s.subject) : null;
  const measure = `12.5px ${t.sans}`;
  const widest = Math.max(
    40,
    ...[where, when, subject]
      .filter((v): v is string => v !== null)
      .map((v) => widthOf(ctx, v, measure)),
  );
  plate(ctx, t, right - widest, m, widest, subject !== null ? 76 : 56);
  ctx.textAlign = 'right';
  text(ctx, count(s.k), right, 44, `500 26px ${t.sans}`, t.ink);
  text(ctx, where, right, 62, line, t.ink2);
  if (when !== null) text(ctx, when, right, 78, line, t.ink2);
  if (subject !== null) text(ctx, subject, right, 98, measure, t.ink);
  ctx.textAlign = 'left';
}

function paintWideBottom(ctx: Ctx, w: number, h: number, s: OverlayState, t: OverlayTheme): void {
  const m = WIDE_MARGIN;
  const label = `12px ${t.sans}`;
  const height = 16 + s.areas.length * 15 + 40;
  const g = h - m - height;
  const widest = Math.max(0, ...s.areas.map((area) => widthOf(ctx, area.label, label)));
  plate(ctx, t, m, g - 9, Math.max(150, 15 + widest), height + 10);
  smallCaps(ctx, t, 'area', m, g);
  s.areas.forEach((area, i) => {
    const line = g + 14 + i * 15;
    dot(ctx, 28, line + 3, area.color);
    text(ctx, area.label, 39, line + 7, label, t.ink2);
  });
  // Where the block's height puts the last area line, also when there are no areas at all.
  const peak = g + 14 + (s.areas.length - 1) * 15 + 25;
  smallCaps(ctx, t, 'peak complexity', m, peak);
  const barTop = peak + 9;
  rampBar(ctx, s.ramp, m, barTop, 130, 8);
  const mono = `10.5px ${t.mono}`;
  text(ctx, 'CC 8', m, barTop + 22, mono, t.muted);
  ctx.textAlign = 'right';
  text(ctx, '40', m + 130, barTop + 22, mono, t.muted);

  const note = `11.5px ${t.sans}`;
  const first = h - m - (WIDE_NOTES.length - 1) * 16;
  const noteWidth = Math.max(...WIDE_NOTES.map((v) => widthOf(ctx, v, note)));
  ctx.textAlign = 'left';
  plate(ctx, t, w - m - noteWidth, first - 11, noteWidth, 3 * 16 + 12);
  ctx.textAlign = 'right';
  WIDE_NOTES.forEach((value, i) => text(ctx, value, w - m, first + i * 16, note, t.ink2));
  ctx.textAlign = 'left';
}

/** Paints the overlay for a composite w × h CSS pixels. */
export function paintOverlay(
  ctx: Ctx,
  w: number,
  h: number,
  state: OverlayState,
  theme: OverlayTheme,
): void {
  ctx.save();
  ctx.textBaseline = 'alphabetic';
  ctx.textAlign = 'left';
  if (w < NARROW_BELOW) {
    paintNarrow(ctx, w, h, state, theme);
  } else {
    paintWideTop(ctx, w, state, theme);
    paintWideBottom(ctx, w, h, state, theme);
  }
  ctx.restore();
}
