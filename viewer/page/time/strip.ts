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

export function createStrip(
  doc: { commits: readonly PageCommit[] },
  beadColour: (c: PageCommit) => Rgb,
  jump: (n: number) => void,
): Strip {
  const commits = doc.commits;
  const n = commits.length;
  const heights = barHeights(commits);
  const colours = commits.map((c) => {
    const [r, g, b] = beadColour(c);
    return `${r}, ${g}, ${b}`;
  });
  const ticks = dayTicks(commits);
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
  let marked = 0;
  let hovered = -1;
  let width = 0;
  let marks: StripMark[] = [];

  const draw = () => {
    const ctx = canvas.getContext('2d');
    if (!ctx || marks.length === 0) return;
    const dpr = window.devicePixelRatio || 1;
    const style = getComputedStyle(element);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, width, LANE + BARS);
    ctx.fillStyle = style.getPropertyValue('--tick').trim() || 'gray';
    for (const tick of ticks) ctx.fillRect(Math.round(tick.at * (width - 1)), 2, 1, 7);
    const now = markOf(marks, marked - 1);
    const lit = markOf(marks, hovered);
    for (let m = 0; m < marks.length; m++) {
      const mark = marks[m];
      const height = (heights[mark.tallest] / 100) * BARS;
      const opacity =
        m === now || m === lit ? OPACITY.lit : mark.first < marked ? OPACITY.done : OPACITY.idle;
      ctx.fillStyle = `rgba(${colours[mark.tallest]}, ${opacity})`;
      ctx.beginPath();
      ctx.roundRect(mark.x, LANE + BARS - height, mark.w, height, mark.w >= 2 ? 1 : 0);
      ctx.fill();
    }
    if (now >= 0 && marked > 0) {
      const mark = marks[now];
      const height = (heights[mark.tallest] / 100) * BARS;
      ctx.strokeStyle = style.color;
      ctx.lineWidth = 1;
      ctx.strokeRect(mark.x - 1.5, LANE + BARS - height - 1.5, mark.w + 3, height + 3);
    }
  };

  const measure = () => {
    const dpr = window.devicePixelRatio || 1;
    width = element.getBoundingClientRect().width;
    canvas.width = Math.round(width * dpr);
    canvas.height = Math.round((LANE + BARS) * dpr);
    canvas.style.width = `${width}px`;
    marks = stripMarks(heights, width, dpr);
    draw();
  };
  if (typeof ResizeObserver === 'function') new ResizeObserver(measure).observe(element);

  const showTip = (i: number, x: number) => {
    tip.textContent = barTitle(commits[i], i);
    tip.hidden = false;
    // Centred over the commit, kept inside the strip's width.
    const w = tip.offsetWidth;
    tip.style.left = `${Math.max(0, Math.min(x - w / 2, width - w))}px`;
  };
  const hideTip = () => {
    tip.hidden = true;
  };
  const pointerCommit = (e: PointerEvent | MouseEvent) => {
    const box = element.getBoundingClientRect();
    return commitAt(e.clientX - box.left, box.width || width, n);
  };
  element.addEventListener('pointermove', (e) => {
    const i = pointerCommit(e);
    if (i !== hovered) {
      hovered = i;
      draw();
    }
    showTip(i, e.clientX - element.getBoundingClientRect().left);
  });
  element.addEventListener('pointerleave', () => {
    hovered = -1;
    hideTip();
    draw();
  });
  element.addEventListener('click', (e) => jump(pointerCommit(e) + 1));
  element.addEventListener('keydown', (e) => {
    const target = keyTarget(e.key, marked, n);
    if (target === null) return;
    // The page's own arrow-key stepping must not move the position a second time.
    e.preventDefault();
    e.stopPropagation();
    jump(target);
    showTip(target - 1, ((target - 0.5) / n) * width);
  });
  element.addEventListener('blur', hideTip);

  return {
    element,
    setK(k) {
      if (k === marked) return;
      marked = k;
      element.setAttribute('aria-valuenow', String(k));
      element.setAttribute(
        'aria-valuetext',
        k > 0 ? `Commit ${count(k)} of ${count(n)}: ${commits[k - 1].s}` : 'No commit yet',
      );
      draw();
    },
    redraw: draw,
  };
}
