// @vitest-environment happy-dom
import { describe, expect, test, vi } from 'vitest';
import { commit } from '../__fixtures__/doc.ts';
import {
  barHeights,
  barTitle,
  commitAt,
  createStrip,
  dayTicks,
  keyTarget,
  markOf,
  stripMarks,
} from './strip.ts';

const many = (n: number) =>
  Array.from({ length: n }, (_, i) =>
    commit({
      s: `c${i + 1}`,
      t: `2026-08-${String(1 + Math.floor(i / 10)).padStart(2, '0')}T10:00:00Z`,
    }),
  );

describe('strip figures', () => {
  test('heights scale by log lines changed, with an 8 % floor', () => {
    expect(barHeights([commit({ add: 0, del: 0 }), commit({ add: 0, del: 0 })])).toEqual([8, 8]);
    const [small, big] = barHeights([commit({ add: 1, del: 0 }), commit({ add: 2, del: 1 })]);
    expect(big).toBe(100);
    expect(small).toBe(50);
  });

  test('a history of 300,000 commits is scaled without running out of stack', () => {
    const commits = Array.from({ length: 300_000 }, (_, i) => ({ add: i === 7 ? 3 : 1, del: 0 }));
    const heights = barHeights(commits);
    expect([heights[7], heights[0]]).toEqual([100, 50]);
  });

  test('day ticks mark the first commit of each new day', () => {
    expect(dayTicks(many(21))).toEqual([
      { at: 0.5, day: '2026-08-02' },
      { at: 1, day: '2026-08-03' },
    ]);
  });

  test('the title names the commit, its day, lines and files, then the subject', () => {
    const c = commit({ add: 3, del: 2, files: 2, s: 'first <b>x</b>' });
    expect(barTitle(c, 0)).toBe('#1 · 2026-08-28 · +3 −2 · 2 files\nfirst <b>x</b>');
    expect(barTitle(commit({ files: 1 }), 4)).toMatch(/ · 1 file\n/);
  });
});

describe('strip layout', () => {
  test.each([
    // commits, width, dpr: marks, first mark's width, gap between marks
    [10, 100, 1, 10, 9, 1],
    [60, 100, 1, 60, 100 / 60, 0],
    [150, 100, 1, 100, 1, 0],
    [150, 100, 2, 150, 100 / 150, 0],
    [50_000, 300, 2, 600, 0.5, 0],
  ])('%i commits over %i px at ratio %i: %i marks', (n, width, dpr, count, w, gap) => {
    const marks = stripMarks(new Array<number>(n).fill(50), width, dpr);
    expect(marks).toHaveLength(count);
    expect(marks[0].w).toBeCloseTo(w, 9);
    expect(marks[1].x - marks[0].x - marks[0].w).toBeCloseTo(gap, 9);
    // Every commit belongs to exactly one mark, in order.
    expect(marks[0].first).toBe(0);
    expect(marks.at(-1)!.end).toBe(n);
    marks.slice(1).forEach((m, i) => expect(m.first).toBe(marks[i].end));
  });

  test('a pixel column standing for several commits shows the tallest', () => {
    const marks = stripMarks([10, 80, 30, 20, 90, 5], 2, 1);
    expect(marks.map((m) => [m.first, m.end, m.tallest])).toEqual([
      [0, 3, 1],
      [3, 6, 4],
    ]);
    expect(markOf(marks, 2)).toBe(0);
    expect(markOf(marks, 3)).toBe(1);
  });

  test('the pointer picks the commit under it, clamped to the ends', () => {
    expect(commitAt(0, 100, 50)).toBe(0);
    expect(commitAt(99.9, 100, 50)).toBe(49);
    expect(commitAt(130, 100, 50)).toBe(49);
    expect(commitAt(-4, 100, 50)).toBe(0);
    expect(commitAt(50, 100, 50_000)).toBe(25_000);
  });

  test.each([
    ['ArrowRight', 0, 1],
    ['ArrowRight', 5, 6],
    ['ArrowUp', 5, 6],
    ['ArrowRight', 50, 50],
    ['ArrowLeft', 5, 4],
    ['ArrowLeft', 1, 1],
    ['ArrowDown', 0, 1],
    ['Home', 30, 1],
    ['End', 3, 50],
    ['PageUp', 3, 8],
    ['PageDown', 3, 1],
    ['a', 3, null],
    ['Tab', 3, null],
  ])('%s from %i goes to %s', (key, k, target) => {
    expect(keyTarget(key, k, 50)).toBe(target);
  });
});

describe('the strip element', () => {
  const setup = () => {
    const jump = vi.fn();
    const strip = createStrip({ commits: many(50) }, () => [10, 20, 30], jump);
    document.body.replaceChildren(strip.element);
    strip.element.getBoundingClientRect = () => ({ left: 0, width: 100 }) as DOMRect;
    return { strip, jump };
  };

  test('is one named keyboard stop whatever the length', () => {
    const { strip } = setup();
    expect(strip.element.querySelectorAll('[tabindex], button')).toHaveLength(0);
    expect(strip.element.tabIndex).toBe(0);
    expect(strip.element.getAttribute('role')).toBe('slider');
    expect(strip.element.getAttribute('aria-label')).toMatch(/^Commits/);
  });

  test('jumps to the commit under a click and on arrow keys from the marked position', () => {
    const { strip, jump } = setup();
    strip.element.dispatchEvent(new MouseEvent('click', { clientX: 41 }));
    expect(jump).toHaveBeenLastCalledWith(21);
    strip.setK(21);
    strip.element.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }));
    expect(jump).toHaveBeenLastCalledWith(22);
    strip.element.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft' }));
    expect(jump).toHaveBeenLastCalledWith(20);
  });

  test('reports the position and shows the hovered commit as text', () => {
    const { strip } = setup();
    strip.setK(3);
    expect(strip.element.getAttribute('aria-valuenow')).toBe('3');
    expect(strip.element.getAttribute('aria-valuetext')).toBe('Commit 3 of 50: c3');
    strip.element.dispatchEvent(new MouseEvent('pointermove', { clientX: 99 }));
    const tip = strip.element.querySelector<HTMLElement>('.strip-tip')!;
    expect(tip.hidden).toBe(false);
    expect(tip.textContent).toBe(barTitle(many(50)[49], 49));
    strip.element.dispatchEvent(new MouseEvent('pointerleave'));
    expect(tip.hidden).toBe(true);
  });
});
