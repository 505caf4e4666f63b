// @vitest-environment happy-dom
import { describe, expect, test, vi } from 'vitest';
import { alive, commit, doc, view } from './__fixtures__/doc.ts';
import {
  barHeights,
  createStrip,
  dayTicks,
  recentModel,
  renderRecent,
  sofarRows,
} from './time-tab.ts';

const many = (n: number) =>
  Array.from({ length: n }, (_, i) =>
    commit({
      s: `c${i + 1}`,
      t: `2026-08-${String(1 + Math.floor(i / 10)).padStart(2, '0')}T10:00:00Z`,
    }),
  );

describe('strip', () => {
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
    const c = many(21);
    expect(dayTicks(c)).toEqual([
      { at: 50, day: '2026-08-02' },
      { at: 100, day: '2026-08-03' },
    ]);
  });

  test('bars carry title and colour; a click jumps to the commit number', () => {
    const jump = vi.fn();
    const d = doc({ commits: [commit({ add: 3, del: 2, files: 2, s: 'first <b>x</b>' })] });
    const strip = createStrip(d, () => [10, 20, 30], jump);
    const bar = strip.element.querySelector<HTMLElement>('.bar')!;
    expect(bar.title).toBe('#1 · 2026-08-28 · +3 −2 · 2 files\nfirst <b>x</b>');
    expect(bar.style.background).toContain('rgb(10, 20, 30)');
    bar.click();
    expect(jump).toHaveBeenCalledWith(1);
  });

  test('setK marks done bars and moves now, touching only the span between', () => {
    const strip = createStrip(
      doc({ commits: many(50) }),
      () => [0, 0, 0],
      () => {},
    );
    const bars = [...strip.element.querySelectorAll('.bar')];
    const done = () => bars.filter((b) => b.classList.contains('done')).length;
    const now = () => bars.findIndex((b) => b.classList.contains('now'));
    strip.setK(40);
    expect([done(), now()]).toEqual([40, 39]);
    strip.setK(10);
    expect([done(), now()]).toEqual([10, 9]);
    expect(bars[10].classList.contains('done')).toBe(false);
    strip.setK(0);
    expect([done(), now()]).toEqual([0, -1]);
  });
});

describe('last 20 and since the first commit', () => {
  test('at k = 0 nothing has happened', () => {
    const d = doc();
    expect(recentModel(d, view())).toBeNull();
    expect(renderRecent(null).textContent).toBe('Nothing has happened yet.');
    expect(sofarRows(d, view())).toEqual([]);
  });

  test.each([
    [5, '5'],
    [25, '20'],
  ])('at k = %d the window holds %s commits', (k, n) => {
    const d = doc({ commits: many(30) });
    const model = recentModel(d, view({ k, alive: alive([[0, 5]]) }))!;
    expect(model.rows[0]).toEqual({ label: 'Commits', value: n });
    expect(model.rows.at(-1)!.value).toBe(`0 of ${n}`);
  });

  test('sums, shares and area bars over the window', () => {
    const d = doc({
      units: [
        { id: 'src/a.rs', area: 'core' },
        { id: 'tests/t.rs', area: 'tests' },
        { id: 'README.md', area: 'docs' },
      ],
      commits: [
        commit({
          add: 100,
          del: 50,
          cos: 15,
          tc: 1,
          changes: [
            [0, 60, 50, 10],
            [1, 40, 0, 40],
          ],
        }),
        commit({ add: 1000, del: 0, changes: [[2, 1000, 0, 1000]] }),
        commit({ add: 0, del: 0, changes: [] }),
      ],
    });
    const model = recentModel(
      d,
      view({
        k: 2,
        alive: alive([
          [0, 10],
          [1, 40],
          [2, 1000],
        ]),
      }),
    )!;
    const value = (label: string) => model.rows.find((r) => r.label === label)!.value;
    expect(value('Units touched')).toBe('3 of 3');
    expect(value('Lines added')).toBe('1,100');
    expect(value('Of the change, deletion')).toBe('4 %');
    expect(value('Of the change, whitespace only')).toBe('1 %');
    expect(value('Commits carrying code and tests')).toBe('1 of 2');
    expect(model.bars.map((b) => [b.name, b.sum, Math.round(b.width)])).toEqual([
      ['docs', 1000, 100],
      ['core', 110, 11],
      ['tests', 40, 4],
    ]);
  });

  test('a window that changed nothing has no area bars and 0 % shares', () => {
    const d = doc({ commits: [commit({ add: 0, del: 0 })] });
    const model = recentModel(d, view({ k: 1 }))!;
    expect(model.bars).toEqual([]);
    expect(model.rows.find((r) => r.label === 'Of the change, deletion')!.value).toBe('0 %');
  });

  test('since the first commit', () => {
    const d = doc({
      commits: [
        commit({ t: '2026-01-01T10:00:00Z' }),
        commit({ t: '2026-01-01T10:12:00Z' }),
        commit({ t: '2026-01-04T22:00:00Z' }),
      ],
    });
    const rows = sofarRows(
      d,
      view({
        k: 2,
        alive: alive([
          [0, 1200],
          [1, 34],
        ]),
      }),
    );
    expect(rows.map((r) => r.value)).toEqual(['2 of 3', '0.2 h', '2', '1,234']);
    expect(sofarRows(d, view({ k: 3 }))[1].value).toBe('3.5 days');
  });
});
