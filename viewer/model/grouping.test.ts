import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { normalise } from '../../document/measurement.ts';
import { complexityTimeline } from '../../document/complexity.ts';
import { spelledOut } from '../../document/testing.ts';
import type {
  Change,
  Commit,
  FullComplexityEntry,
  NormalisedMeasurement,
} from '../../document/types.ts';
import { folderKey, group, type Grouping } from './grouping.ts';

function commit(changes: Change[]): Commit {
  return {
    h: '0000000',
    t: '2024-01-01T00:00:00Z',
    s: '',
    kind: 'core',
    files: changes.length,
    add: 0,
    del: 0,
    cos: 0,
    hunks: changes.length,
    young: 0,
    tc: 0,
    msg: 0,
    gap: null,
    changes,
  };
}

/** Units as [id, area, weight]; one commit adds each unit's weight in lines. */
function documentOf(
  units: [string, string, number][],
  more: Commit[] = [],
  complexity: FullComplexityEntry[] = [],
): NormalisedMeasurement {
  const commits = [commit(units.map(([, , w], u): Change => [u, w, 0, w])), ...more];
  return {
    units: units.map(([id, area]) => ({ id, area })),
    commits,
    complexity: complexityTimeline(complexity, false, commits.length, units.length),
  } as unknown as NormalisedMeasurement;
}

const ids = (result: Grouping) => result.orbits.map((orbit) => orbit.id);

/** Seven units that fold into five orbits, src/util/ the heaviest folder. */
const FOLDED: [string, string, number][] = [
  ['src/a.rs', 'core', 100],
  ['src/b.rs', 'core', 50],
  ['src/util/x.rs', 'core', 42],
  ['src/util/y.rs', 'core', 25],
  ['README.md', 'docs', 10],
  ['tests/t1.rs', 'tests', 5],
  ['tests/t2.rs', 'tests', 5],
];

const example = documentOf([
  ['src/a.rs', 'core', 100],
  ['src/b.rs', 'core', 50],
  ['src/util/x.rs', 'core', 30],
  ['src/util/y.rs', 'core', 20],
  ['README.md', 'docs', 10],
  ['tests/t1.rs', 'tests', 5],
  ['tests/t2.rs', 'tests', 5],
]);

describe('group: the worked examples', () => {
  it.each([
    [4, ['src/', 'README.md', 'tests/t1.rs', 'tests/t2.rs'], 1],
    [5, ['src/util/', 'src/a.rs', 'src/b.rs', 'README.md', 'tests/'], 2],
    [6, ['src/util/x.rs', 'src/util/y.rs', 'src/a.rs', 'src/b.rs', 'README.md', 'tests/'], 1],
  ])('cap %i', (cap, expected, grouped) => {
    const result = group(example, cap, new Set());
    expect(ids(result)).toEqual(expected);
    expect(result.grouped).toBe(grouped);
    expect(result.doc.units).toEqual(result.orbits.map(({ id, area }) => ({ id, area })));
  });

  it('lists a folder orbit with its own files first, then its subfolders', () => {
    const src = group(example, 4, new Set()).orbits[0];
    expect(src).toEqual({ id: 'src/', area: 'core', files: [0, 1, 2, 3], folder: 'src' });
    expect(group(example, 4, new Set()).orbitOf).toEqual([0, 0, 0, 0, 1, 2, 3]);
  });

  it('opening a deeper folder unfolds the folders above it, down to the identity result', () => {
    const result = group(example, 4, new Set(['core:src/util']));
    expect(ids(result)).toEqual(example.units.map((unit) => unit.id));
    expect(result.grouped).toBe(0);
    expect(result.doc).toBe(example);
    expect(result.orbitOf).toEqual([0, 1, 2, 3, 4, 5, 6]);
  });

  it('holds the lightest children in a rest orbit that opens with its folder key', () => {
    const doc = documentOf([
      ['src/a.rs', 'core', 40],
      ['src/b.rs', 'core', 30],
      ['src/c.rs', 'core', 20],
      ['src/d.rs', 'core', 10],
      ['README.md', 'docs', 5],
    ]);
    const result = group(doc, 4, new Set());
    expect(ids(result)).toEqual(['src/a.rs', 'src/b.rs', 'src/ (other files)', 'README.md']);
    const rest = result.orbits[2];
    expect(rest).toEqual({ id: 'src/ (other files)', area: 'core', files: [2, 3], folder: 'src' });
    expect(folderKey(rest)).toBe('core:src');
    const opened = group(doc, 4, new Set([folderKey(rest)!]));
    expect(ids(opened)).toEqual(doc.units.map((unit) => unit.id));
  });

  it('sorts the children of a rest split by weight, keeping child order on ties', () => {
    const doc = documentOf([
      ['src/a.rs', 'core', 10],
      ['src/b.rs', 'core', 30],
      ['src/c.rs', 'core', 30],
      ['src/d.rs', 'core', 5],
      ['src/e.rs', 'core', 1],
      ['README.md', 'docs', 5],
    ]);
    expect(ids(group(doc, 4, new Set()))).toEqual([
      'src/b.rs',
      'src/c.rs',
      'src/ (other files)',
      'README.md',
    ]);
    expect(group(doc, 4, new Set()).orbits[2].files).toEqual([0, 3, 4]);
  });

  it('merges a folder orbit running total over its units', () => {
    const doc = documentOf(FOLDED, [
      commit([
        [2, 10, 2, 50],
        [3, 5, 0, 30],
      ]),
      commit([[2, 0, 50, 0]]),
      commit([
        [5, 1, 0, 6],
        [2, 7, 0, 7],
        [6, 2, 0, 7],
      ]),
    ]);
    const result = group(doc, 5, new Set());
    expect(ids(result)[0]).toBe('src/util/');
    const changes = result.doc.commits.map((c) => c.changes);
    expect(changes[0]).toEqual([
      [1, 100, 0, 100],
      [2, 50, 0, 50],
      [0, 67, 0, 67],
      [3, 10, 0, 10],
      [4, 10, 0, 10],
    ]);
    expect(changes[1]).toEqual([[0, 15, 2, 80]]);
    // Deleting and re-creating a unit moves the orbit's total down and up by its lines.
    expect(changes[2]).toEqual([[0, 0, 50, 30]]);
    expect(changes[3]).toEqual([
      [4, 3, 0, 13],
      [0, 7, 0, 37],
    ]);
    // files and hunks still count the document's files.
    expect(result.doc.commits[1].files).toBe(2);
    expect(result.doc.commits[1].hunks).toBe(2);
    expect(doc.commits[1].changes).toHaveLength(2);
  });

  it('carries what merges left to the orbits the commit itself does not change', () => {
    const doc = documentOf(FOLDED, [
      {
        ...commit([[5, 1, 0, 6]]),
        merged: [
          [2, 0],
          [3, 20],
          [6, 9],
        ],
      },
    ]);
    const result = group(doc, 5, new Set());
    const last = result.doc.commits[1];
    // The tests orbit (units 5 and 6) is in the commit's changes and holds the merge's length.
    expect(last.changes).toEqual([[4, 1, 0, 15]]);
    expect(last.merged).toEqual([[0, 20]]);
    expect(result.doc.commits[0].merged).toBeUndefined();
  });

  it('merges complexity: largest max, mean of means rounded half up, summed long', () => {
    const entries: FullComplexityEntry[] = [
      { '0': [1, 1, 0], '2': [5, 2.4, 1], '3': [9, 3.1, 2], '99': [50, 50, 50] },
      {},
      { '3': [4, 1.15, 0], '2': [2, 1.15, 0] },
    ];
    const complexity = complexityTimeline(entries, false, 3, example.units.length);
    const grouped = group({ ...example, complexity }, 5, new Set());
    expect(spelledOut(grouped.doc.complexity, grouped.orbits.length)).toEqual([
      { '0': [9, 2.8, 3], '1': [1, 1, 0] },
      {},
      { '0': [4, 1.2, 0] },
    ]);
  });
});

describe('group: edges', () => {
  const many = (n: number) =>
    documentOf(
      Array.from({ length: n }, (_, i): [string, string, number] => [`src/f${i}.rs`, 'core', i]),
    );

  it('folds only when there are more units than the cap', () => {
    const exact = many(4);
    expect(group(exact, 4, new Set()).doc).toBe(exact);
    const over = group(many(5), 4, new Set());
    expect(over.grouped).toBe(1);
    expect(over.orbits).toHaveLength(4);
  });

  it('expands nothing when the areas alone reach or pass the cap', () => {
    const doc = documentOf([
      ['src/a.rs', 'core', 1],
      ['src/b.rs', 'core', 1],
      ['docs/a.md', 'docs', 1],
      ['docs/b.md', 'docs', 1],
      ['tests/a.rs', 'tests', 1],
      ['tests/b.rs', 'tests', 1],
    ]);
    expect(ids(group(doc, 2, new Set()))).toEqual(['src/', 'docs/', 'tests/']);
    expect(ids(group(doc, 3, new Set()))).toEqual(['src/', 'docs/', 'tests/']);
  });

  it('expands the earlier of two equally heavy folders', () => {
    const doc = documentOf([
      ['src/a.rs', 'core', 1],
      ['src/b.rs', 'core', 1],
      ['tests/a.rs', 'tests', 1],
      ['tests/b.rs', 'tests', 1],
    ]);
    expect(ids(group(doc, 3, new Set()))).toEqual(['src/a.rs', 'src/b.rs', 'tests/']);
  });

  it('starts a one-chain area at its deepest folder with files or several subfolders', () => {
    const doc = documentOf([
      ['a/b/c/x.rs', 'core', 1],
      ['a/b/c/d/y.rs', 'core', 1],
      ['a/b/c/d/z.rs', 'core', 1],
      ['docs/a.md', 'docs', 1],
      ['docs/b.md', 'docs', 1],
    ]);
    const result = group(doc, 2, new Set());
    expect(result.orbits[0]).toEqual({
      id: 'a/b/c/',
      area: 'core',
      files: [0, 1, 2],
      folder: 'a/b/c',
    });
    expect(folderKey(result.orbits[0])).toBe('core:a/b/c');
  });

  it('names the top level by its area and unfolds it for any key of that area', () => {
    const doc = documentOf([
      ['build.sh', 'tooling', 3],
      ['ci/a.yml', 'tooling', 2],
      ['ci/deep/b.yml', 'tooling', 2],
      ['ci/deep/c.yml', 'tooling', 2],
      ['README.md', 'docs', 1],
      ['guide.md', 'docs', 1],
    ]);
    const folded = group(doc, 2, new Set());
    expect(folded.orbits.map((o) => [o.id, folderKey(o)])).toEqual([
      ['tooling/', 'tooling:'],
      ['docs/', 'docs:'],
    ]);
    const opened = group(doc, 2, new Set(['tooling:ci/deep']));
    expect(ids(opened)).toEqual([
      'ci/deep/b.yml',
      'ci/deep/c.yml',
      'ci/a.yml',
      'build.sh',
      'docs/',
    ]);
    expect(folderKey(opened.orbits[0])).toBeNull();
  });

  it('folds back to exactly the automatic result', () => {
    const opened = group(example, 5, new Set(['core:src/util', 'tests:tests']));
    expect(ids(opened)).toEqual(example.units.map((unit) => unit.id));
    expect(group(example, 5, new Set())).toEqual(group(example, 5));
  });
});

describe('group: the small fixture', () => {
  it('folds the source folder and merges its lines and complexity', () => {
    const url = new URL('../../tests/fixtures/small.measurement.json', import.meta.url);
    const doc = normalise(JSON.parse(readFileSync(url, 'utf8')));
    const result = group(doc, 4, new Set());
    expect(ids(result)).toEqual(['README.md', 'src/', 'tests/main_test.rs', 'Makefile']);
    expect(result.orbitOf).toEqual([0, 1, 1, 2, 3]);
    expect(result.doc.commits[4].changes).toEqual([
      [3, 8, 0, 8],
      [1, 0, 20, 43],
    ]);
    expect(result.doc.commits[5].changes).toEqual([[1, 15, 1, 57]]);
    expect(spelledOut(result.doc.complexity, 4)[5]).toEqual({ '1': [12, 1.7, 1], '2': [1, 1, 0] });
    expect(result.doc.signature).toBe(doc.signature);
  });
});
