import { describe, expect, it } from 'vitest';
import { expandHistory } from './code-history.ts';
import type { CodeHistory, Snapshot } from './types.ts';

const numbered = (n: number, prefix = 'L') =>
  Array.from({ length: n }, (_, i) => `${prefix}${i + 1}`);
const body = { added: [], removed: [], fns: [] };

function history(...snaps: Snapshot[]): CodeHistory {
  return { path: 'src/a.rs', snaps };
}

describe('expandHistory', () => {
  it('applies edits from the last entry back and expands the origin runs', () => {
    const five = ['a', 'b', 'c', 'd', 'e'];
    const expanded = expandHistory(
      history(
        { k: 0, lines: numbered(20), origin: [[0, 20]], ...body },
        {
          k: 2,
          edit: [[15, 15, ['new']]],
          origin: [
            [0, 15],
            [2, 1],
            [0, 5],
          ],
          ...body,
          added: [16],
        },
        {
          k: 36,
          edit: [
            [13, 14, []],
            [19, 19, five],
          ],
          origin: [[0, 25]],
          ...body,
          removed: [{ after: 13, lines: ['L14'] }],
        },
      ),
    );
    const [first, second, third] = expanded.snaps;
    expect(first.lines).toEqual(numbered(20));
    expect(second.lines![15]).toBe('new');
    expect(second.lines).toHaveLength(21);
    expect(second.origin).toEqual([...Array(15).fill(0), 2, ...Array(5).fill(0)]);
    expect(second.added).toEqual([16]);
    expect(second).not.toHaveProperty('edit');
    expect(third.lines).toEqual([
      ...numbered(13),
      'L15',
      'new',
      'L16',
      'L17',
      'L18',
      ...five,
      'L19',
      'L20',
    ]);
    expect(third.removed).toEqual([{ after: 13, lines: ['L14'] }]);
  });

  it('appends with an insertion at the end and deletes with an empty replacement', () => {
    const expanded = expandHistory(
      history(
        { k: 0, lines: ['x', 'y'], origin: [[0, 2]], ...body },
        {
          k: 1,
          edit: [[2, 2, ['z']]],
          origin: [
            [0, 2],
            [1, 1],
          ],
          ...body,
        },
        {
          k: 2,
          edit: [[0, 1, []]],
          origin: [
            [0, 1],
            [1, 1],
          ],
          ...body,
        },
      ),
    );
    expect(expanded.snaps.map((snap) => snap.lines)).toEqual([
      ['x', 'y'],
      ['x', 'y', 'z'],
      ['y', 'z'],
    ]);
  });

  it('applies a replacement of more lines than a call can take as arguments', () => {
    const many = numbered(300_000, 'R');
    const expanded = expandHistory(
      history(
        { k: 0, lines: ['a', 'b', 'c'], origin: [[0, 3]], ...body },
        { k: 1, edit: [[1, 2, many]], origin: [[1, 300_002]], ...body },
      ),
    );
    const lines = expanded.snaps[1].lines!;
    expect(lines).toHaveLength(300_002);
    expect([lines[0], lines[1], lines[300_000], lines[300_001]]).toEqual([
      'a',
      'R1',
      'R300000',
      'c',
    ]);
  });

  it('starts again from a full text after a gone or skipped snapshot', () => {
    const expanded = expandHistory(
      history(
        { k: 0, lines: ['a'], origin: [[0, 1]], ...body },
        { k: 3, gone: true },
        { k: 5, lines: ['b', 'c'], origin: [[5, 2]], ...body },
        { k: 6, skipped: true },
        // Cannot come from the engine; without a previous text the edit yields no text.
        { k: 7, edit: [[0, 0, ['d']]], origin: [[7, 1]], ...body },
      ),
    );
    expect(expanded.path).toBe('src/a.rs');
    expect(expanded.snaps[1]).toEqual({ k: 3, gone: true });
    expect(expanded.snaps[2].lines).toEqual(['b', 'c']);
    expect(expanded.snaps[3]).toEqual({ k: 6, skipped: true });
    expect(expanded.snaps[4].lines).toBeUndefined();
    expect(expanded.snaps[4].origin).toEqual([7]);
  });

  it('does not change its input', () => {
    const input = history(
      { k: 0, lines: ['a'], origin: [[0, 1]], ...body },
      {
        k: 1,
        edit: [[1, 1, ['b']]],
        origin: [
          [0, 1],
          [1, 1],
        ],
        ...body,
      },
    );
    const copy = structuredClone(input);
    expandHistory(input);
    expect(input).toEqual(copy);
  });

  it.each([null, {}, { path: 'a', snaps: [null] }])('refuses %j', (value) => {
    expect(() => expandHistory(value as unknown as CodeHistory)).toThrow(TypeError);
  });
});
