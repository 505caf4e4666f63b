import { describe, expect, it } from 'vitest';
import { normalise, type Measurement } from '../../../document/measurement.ts';
import { folderDeltaRows, folderDeltas, folderOf } from './folder-deltas.ts';

function doc(commits: [string, number[][]][], repo = 'o/r'): ReturnType<typeof normalise> {
  return normalise({
    repo,
    units: [
      { id: 'README.md' },
      { id: 'src/a.rs' },
      { id: 'src/cli/b.rs' },
      { id: 'src/cli/x/c.rs' },
    ],
    areas: [{ name: 'core', label: 'core', color: '#000' }],
    commits: commits.map(([h, changes]) => ({ h, t: '2024-01-01T00:00:00Z', s: h, changes })),
    complexity: [],
    signature: { days: 1 },
    correction: {},
    quality: {},
    validation: {},
  } as unknown as Measurement);
}

describe('folder deltas of two measurements of one repository', () => {
  const early = doc([
    [
      'a1',
      [
        [0, 10, 0, 10],
        [1, 50, 0, 50],
      ],
    ],
    ['a2', [[1, 5, 5, 50]]],
  ]);
  const late = doc([
    [
      'a1',
      [
        [0, 10, 0, 10],
        [1, 50, 0, 50],
      ],
    ],
    ['a2', [[1, 5, 5, 50]]],
    [
      'a3',
      [
        [1, 0, 30, 20],
        [2, 40, 0, 40],
      ],
    ],
    [
      'a4',
      [
        [3, 7, 0, 7],
        [2, 2, 2, 40],
      ],
    ],
  ]);

  it('gives per folder the lines before and after and what the new commits added and deleted', () => {
    const d = folderDeltas(late, early)!;
    expect(d.commits).toBe(2);
    expect(d.earlier).toBe(early);
    expect(folderDeltaRows(d)).toEqual([
      ['Folder', 'Lines before', 'Lines after', 'Change', 'Added', 'Deleted'],
      ['src/cli', '0', '47', '+47', '49', '2'],
      ['src', '50', '20', '-30', '0', '30'],
    ]);
  });

  it('stays silent unless the earlier history is the start of the later one', () => {
    expect(folderDeltas(early, early)).toBeNull();
    expect(
      folderDeltas(
        early,
        doc([
          ['b1', []],
          ['a2', []],
          ['a3', []],
        ]),
      ),
    ).toBeNull();
    expect(
      folderDeltas(
        early,
        doc(
          [
            ['a1', []],
            ['a2', []],
            ['a3', []],
          ],
          'o/other',
        ),
      ),
    ).toBeNull();
  });

  it.each([
    ['README.md', '(top level)'],
    ['src/a.rs', 'src'],
    ['src/cli/x/c.rs', 'src/cli'],
  ])('%s is in %s', (id, folder) => {
    expect(folderOf(id)).toBe(folder);
  });
});
