// The strip of the Time tab: one bar per commit, drawn on a canvas so that a history of any
// length costs one element and one keyboard stop. Where the bars would be narrower than a pixel,
// each pixel column shows the tallest of its commits.
import { count, counted, day } from '../../lib/format.ts';
import { h } from '../dom.ts';
import type { PageCommit, Rgb } from '../types.ts';

export interface Strip {
  element: HTMLElement;
  setK(k: number): void;
  /** Draws again, for a change of theme. */
  redraw(): void;
}

const LANE = 9;
const BARS = 58;
const GAP = 1;
const OPACITY = { idle: 0.18, done: 0.85, lit: 1 };

function weight(c: { add: number; del: number }): number {
  return Math.log2(1 + c.add + c.del);
}

/** Bar heights in percent of the row; 8 % is the floor so a commit that changed nothing shows. */
export function barHeights(commits: readonly { add: number; del: number }[]): number[] {
  const weights = commits.map(weight);
  // A loop, not Math.max(...weights): spreading a long history overflows the call stack.
  let top = 0;
  for (const w of weights) if (w > top) top = w;
  return weights.map((w) => (top > 0 ? Math.max(8, (w / top) * 100) : 8));
}

/** Lane positions (0..1 from the left) of the first commit of each new day. */
export function dayTicks(commits: readonly { t: string }[]): { at: number; day: string }[] {
  const n = commits.length;
  const ticks: { at: number; day: string }[] = [];
  for (let i = 1; i < n; i++) {
    const d = day(commits[i].t);
    if (d !== day(commits[i - 1].t)) ticks.push({ at: i / (n - 1), day: d });
  }
  return ticks;
}

/** One drawn bar: commits first..end-1, at x with width w (CSS px), drawn as commit `tallest`. */
export interface StripMark {
  first: number;
  end: number;
  x: number;
  w: number;
  tallest: number;
}

/**
 * The bars of n commits across `width` CSS px: one per commit, 1 px apart while they are 2 px
 * wide or more, touching below that, and one per device pixel (the tallest of its commits) once
 * there are more commits than pixels.
 */
export function stripMarks(heights: readonly number[], width: number, dpr: number): StripMark[] {
  const n = heights.length;
  if (n === 0 || !(width > 0)) return [];
  const slot = width / n;
  const columns = Math.max(1, Math.floor(width * dpr));
  if (n <= columns) {
    const gap = slot >= 2 * GAP ? GAP : 0;
    return heights.map((_, i) => ({
      first: i,
      end: i + 1,
      x: i * slot,
      w: slot - gap,
      tallest: i,
    }));
  }
  const marks: StripMark[] = [];
  for (let c = 0; c < columns; c++) {
    const first = Math.floor((c * n) / columns);
    const end = Math.floor(((c + 1) * n) / columns);
    let tallest = first;
    for (let i = first + 1; i < end; i++) if (heights[i] > heights[tallest]) tallest = i;
    marks.push({ first, end, x: c / dpr, w: 1 / dpr, tallest });
  }
  return marks;
}

/** The commit index under x CSS px of a strip `width` px wide. */
export function commitAt(x: number, width: number, n: number): number {
  return Math.max(0, Math.min(n - 1, Math.floor((x / width) * n)));
}

/** The mark holding commit i (marks are in commit order). */
export function markOf(marks: readonly StripMark[], i: number): number {
  let lo = 0;
  let hi = marks.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (marks[mid].first <= i) lo = mid;
    else hi = mid - 1;
  }
  return marks.length > 0 && i >= 0 ? lo : -1;
}

/** The position a key moves to from k in a history of n commits, or null for other keys. */
export function keyTarget(key: string, k: number, n: number): number | null {
  const page = Math.max(1, Math.round(n / 10));
  const moves: Record<string, number> = {
    ArrowRight: k + 1,
    ArrowUp: k + 1,
    ArrowLeft: k - 1,
    ArrowDown: k - 1,
    PageUp: k + page,
    PageDown: k - page,
    Home: 1,
    End: n,
  };
  const target = moves[key];
  return target === undefined ? null : Math.max(1, Math.min(n, target));
}

export function barTitle(c: PageCommit, i: number): string {
  return `#${i + 1} · ${day(c.t)} · +${count(c.add)} −${count(c.del)} · ${counted(c.files, 'file')}\n${c.s}`;
}

/** What the strip draws, fixed by the document. */
interface StripData {
  commits: readonly PageCommit[];
  heights: number[];
  /** Each commit's bead colour as "r, g, b", for an rgba() fill. */
  colours: string[];
  ticks: { at: number; day: string }[];
}

interface StripParts {
  element: HTMLElement;
  canvas: HTMLCanvasElement;
  tip: HTMLElement;
}

interface StripState {
  /** The position: commits before it are drawn done. */
  marked: number;
  /** The commit under the pointer, or -1. */
  hovered: number;
  /** The strip's width in CSS px, and its bars at that width. */
  width: number;
  marks: StripMark[];
}

/** One strip: what it draws, its elements and its state, which every step below works over. */
interface StripRun {
  data: StripData;
  parts: StripParts;
  state: StripState;
  jump: (n: number) => void;
}

export function createStrip(
  doc: { commits: readonly PageCommit[] },
  beadColour: (c: PageCommit) => Rgb,
  jump: (n: number) => void,
): Strip {
  const data = stripData(doc.commits, beadColour);
  const run: StripRun = {
    data,
    parts: stripParts(data.commits.length),
    state: { marked: 0, hovered: -1, width: 0, marks: [] },
    jump,
  };
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(() => measure(run)).observe(run.parts.element);
  }
  wirePointer(run);
  wireKeys(run);
  return {
    element: run.parts.element,
    setK: (k) => setMarked(run, k),
    redraw: () => draw(run),
  };
}

function stripData(commits: readonly PageCommit[], beadColour: (c: PageCommit) => Rgb): StripData {
  return {
    commits,
    heights: barHeights(commits),
    colours: commits.map((c) => {
      const [r, g, b] = beadColour(c);
      return `${r}, ${g}, ${b}`;
    }),
    ticks: dayTicks(commits),
  };
}

function stripParts(n: number): StripParts {
  const canvas = h('canvas', { class: 'strip-canvas', 'aria-hidden': 'true' }) as HTMLCanvasElement;
  const tip = h('div', { class: 'strip-tip', hidden: true });
  const element = h(
    'div',
    {
      class: 'strip',
      role: 'slider',
      tabindex: 0,
      'aria-label': 'Commits, one bar each: arrow keys move to the next or previous commit',
      'aria-valuemin': 0,
      'aria-valuemax': n,
      'aria-valuenow': 0,
      'aria-valuetext': 'No commit yet',
    },
    canvas,
    tip,
  );
  return { element, canvas, tip };
}

function draw({ data, parts, state }: StripRun): void {
  const ctx = parts.canvas.getContext('2d');
  const { marks, marked, width } = state;
  if (!ctx || marks.length === 0) return;
  const dpr = window.devicePixelRatio || 1;
  const style = getComputedStyle(parts.element);
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, width, LANE + BARS);
  ctx.fillStyle = style.getPropertyValue('--tick').trim() || 'gray';
  for (const tick of data.ticks) ctx.fillRect(Math.round(tick.at * (width - 1)), 2, 1, 7);
  const now = markOf(marks, marked - 1);
  const lit = markOf(marks, state.hovered);
  for (let m = 0; m < marks.length; m++) {
    const mark = marks[m];
    const height = (data.heights[mark.tallest] / 100) * BARS;
    const opacity =
      m === now || m === lit ? OPACITY.lit : mark.first < marked ? OPACITY.done : OPACITY.idle;
    ctx.fillStyle = `rgba(${data.colours[mark.tallest]}, ${opacity})`;
    ctx.beginPath();
    ctx.roundRect(mark.x, LANE + BARS - height, mark.w, height, mark.w >= 2 ? 1 : 0);
    ctx.fill();
  }
  if (now >= 0 && marked > 0) {
    const mark = marks[now];
    const height = (data.heights[mark.tallest] / 100) * BARS;
    ctx.strokeStyle = style.color;
    ctx.lineWidth = 1;
    ctx.strokeRect(mark.x - 1.5, LANE + BARS - height - 1.5, mark.w + 3, height + 3);
  }
}

function measure(run: StripRun): void {
  const { parts, state } = run;
  const dpr = window.devicePixelRatio || 1;
  state.width = parts.element.getBoundingClientRect().width;
  parts.canvas.width = Math.round(state.width * dpr);
  parts.canvas.height = Math.round((LANE + BARS) * dpr);
  parts.canvas.style.width = `${state.width}px`;
  state.marks = stripMarks(run.data.heights, state.width, dpr);
  draw(run);
}

function showTip({ data, parts, state }: StripRun, i: number, x: number): void {
  const { tip } = parts;
  tip.textContent = barTitle(data.commits[i], i);
  tip.hidden = false;
  // Centred over the commit, kept inside the strip's width.
  const w = tip.offsetWidth;
  tip.style.left = `${Math.max(0, Math.min(x - w / 2, state.width - w))}px`;
}

function pointerCommit({ data, parts, state }: StripRun, e: PointerEvent | MouseEvent): number {
  const box = parts.element.getBoundingClientRect();
  return commitAt(e.clientX - box.left, box.width || state.width, data.commits.length);
}

function wirePointer(run: StripRun): void {
  const { parts, state } = run;
  const { element } = parts;
  element.addEventListener('pointermove', (e) => {
    const i = pointerCommit(run, e);
    if (i !== state.hovered) {
      state.hovered = i;
      draw(run);
    }
    showTip(run, i, e.clientX - element.getBoundingClientRect().left);
  });
  element.addEventListener('pointerleave', () => {
    state.hovered = -1;
    parts.tip.hidden = true;
    draw(run);
  });
  element.addEventListener('click', (e) => run.jump(pointerCommit(run, e) + 1));
}

function wireKeys(run: StripRun): void {
  const { element, tip } = run.parts;
  const n = run.data.commits.length;
  element.addEventListener('keydown', (e) => {
    const target = keyTarget(e.key, run.state.marked, n);
    if (target === null) return;
    // The page's own arrow-key stepping must not move the position a second time.
    e.preventDefault();
    e.stopPropagation();
    run.jump(target);
    showTip(run, target - 1, ((target - 0.5) / n) * run.state.width);
  });
  element.addEventListener('blur', () => {
    tip.hidden = true;
  });
}

function setMarked(run: StripRun, k: number): void {
  const { data, parts, state } = run;
  if (k === state.marked) return;
  state.marked = k;
  const n = data.commits.length;
  parts.element.setAttribute('aria-valuenow', String(k));
  parts.element.setAttribute(
    'aria-valuetext',
    k > 0 ? `Commit ${count(k)} of ${count(n)}: ${data.commits[k - 1].s}` : 'No commit yet',
  );
  draw(run);
}
