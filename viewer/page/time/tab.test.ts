// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest';
import { alive, commit, doc, view } from '../__fixtures__/doc.ts';
import { recentModel, renderRecent, sofarRows } from './tab.ts';

const many = (n: number) =>
  Array.from({ length: n }, (_, i) =>
    commit({
      s: `c${i + 1}`,
      t: `2026-08-${String(1 + Math.floor(i / 10)).padStart(2, '0')}T10:00:00Z`,
    }),
  );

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

  test('counts only the touched units still alive, never more than are alive', () => {
    const d = doc({
      units: [
        { id: 'a.py', area: 'core' },
        { id: 'b.py', area: 'core' },
        { id: 'c.py', area: 'core' },
      ],
      commits: [
        commit({ changes: [[0, 5, 0, 5]] }),
        commit({
          changes: [
            [1, 0, 3, 0],
            [2, 0, 4, 0],
          ],
        }),
      ],
    });
    const model = recentModel(d, view({ k: 2, alive: alive([[0, 5]]) }))!;
    expect(model.rows.find((r) => r.label === 'Units touched')!.value).toBe('1 of 1');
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
