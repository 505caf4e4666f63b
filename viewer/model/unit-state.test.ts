import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { normalise } from '../../document/measurement.ts';
import { complexityTimeline } from '../../document/complexity.ts';
import type {
  Area,
  Change,
  Commit,
  Correction,
  FullComplexityEntry,
  MergedState,
} from '../../document/types.ts';
import {
  beadColour,
  complexityAt,
  complexityTrend,
  firstTouches,
  kindColours,
  meanComplexitySeries,
  overLimitSeries,
  rewriteShare,
  ripple,
  tailLength,
  unitStates,
  UnitStateWalker,
} from './unit-state.ts';

function commit(changes: Change[], extra: Partial<Commit> = {}): Commit {
  return {
    h: '0000000',
    t: '2024-01-01T00:00:00Z',
    s: '',
    kind: 'core',
    files: changes.length,
    add: changes.reduce((s, c) => s + c[1], 0),
    del: changes.reduce((s, c) => s + c[2], 0),
    cos: 0,
    hunks: changes.length,
    young: 0,
    tc: 0,
    msg: 0,
    gap: null,
    changes,
    ...extra,
  };
}

describe('unitStates', () => {
  it('is empty at position 0', () => {
    expect(unitStates([commit([[0, 5, 0, 5]])], 0).size).toBe(0);
  });

  it('weighs the newest deletion shares most', () => {
    const shares = (history: number[]) => history.map((d) => commit([[0, 1 - d, d, 10]]));
    const cases: [number[], number][] = [
      [[1, 0, 0, 0, 0, 0], 0.0722],
      [[0, 0, 0, 0, 0, 1], 0.3041],
      [[0.5], 0.5],
      // A seventh share pushes out the oldest: the leading 1 no longer counts.
      [[1, 0, 0, 0, 0, 0, 0], 0],
    ];
    for (const [history, turb] of cases) {
      const commits = shares(history);
      expect(unitStates(commits, commits.length).get(0)!.turb).toBeCloseTo(turb, 4);
    }
  });

  it('leaves the history alone on a change without lines but updates tot and ripple', () => {
    const commits = [
      commit([[0, 10, 0, 10]]),
      commit([[0, 0, 10, 4]]),
      commit([[0, 0, 0, 4]], { hunks: 5 }),
    ];
    const before = unitStates(commits, 2).get(0)!;
    const after = unitStates(commits, 3).get(0)!;
    expect(after.turb).toBeCloseTo(before.turb, 12);
    expect(after.rip).toBe(1);
    expect(before.rip).toBe(0);
    // A deletion that leaves lines keeps the unit alive.
    expect(after.tot).toBe(4);
  });

  it('keeps the order units came alive, moving a re-created unit to the end with a fresh history', () => {
    const commits = [
      commit([
        [0, 10, 0, 10],
        [1, 10, 0, 10],
        [2, 0, 0, 0],
      ]),
      commit([[0, 0, 10, 0]]),
      commit([[1, 5, 5, 10]]),
      commit([[0, 3, 0, 3]]),
    ];
    expect([...unitStates(commits, 1).keys()]).toEqual([0, 1]);
    expect([...unitStates(commits, 2).keys()]).toEqual([1]);
    const end = unitStates(commits, 4);
    // Unit 2 was created empty: known but never alive; unit 1 updated in place.
    expect([...end.keys()]).toEqual([1, 0]);
    expect(end.get(0)).toEqual({ tot: 3, turb: 0, rip: 0, rate: 3 / 20 });
    expect(end.get(1)!.turb).toBeCloseTo((0.75 * 0 + 1 * 0.5) / 1.75, 12);
  });

  it('gives the same states when unit indices are sparse or stray', () => {
    const commits = [
      commit([
        [0, 10, 0, 10],
        [1, 4, 4, 10],
      ]),
      commit([[0, 0, 10, 0]]),
      commit([
        [2, 3, 1, 2],
        [0, 5, 0, 5],
      ]),
    ];
    const far = (u: number) => u * 100_000_000 + 7;
    const sparse = commits.map((c) =>
      commit(c.changes.map(([u, ...rest]): Change => [far(u), ...rest])),
    );
    const dense = unitStates(commits, 3);
    expect([...unitStates(sparse, 3)]).toEqual([...dense].map(([u, state]) => [far(u), state]));
    // An index that is not a unit index is skipped, not counted as a unit.
    const stray = [...commits, commit([[-1, 1, 0, 1]]), commit([[0.5, 1, 0, 1]])];
    expect(unitStates(stray, 5)).toEqual(dense);
  });

  it('applies what merges left before the commit: lengths set, units ended, nothing touched', () => {
    const commits = [
      commit([
        [0, 10, 0, 10],
        [1, 4, 0, 4],
      ]),
      commit([[2, 3, 0, 3]], {
        merged: [
          [0, 7],
          [1, 0],
        ],
      }),
    ];
    const states = unitStates(commits, 2);
    expect([...states.keys()]).toEqual([0, 2]);
    // The merge's new length keeps the unit's history and its touches from its own changes.
    expect(states.get(0)).toEqual({ ...unitStates(commits, 1).get(0), tot: 7, rate: 1 / 20 });
    // A unit a merge made comes alive in the commit after it.
    expect(unitStates([commit([], { merged: [[5, 2]] })], 1).get(5)?.tot).toBe(2);
    expect(firstTouches([commit([]), commit([], { merged: [[0, 2]] })], 1)).toEqual([1]);
  });

  it('counts touches over the 20 commits before k only', () => {
    const commits = [commit([[0, 1, 0, 1]]), ...Array.from({ length: 25 }, () => commit([]))];
    commits.push(commit([[1, 2, 0, 2]]));
    expect(unitStates(commits, 1).get(0)!.rate).toBe(0.05);
    expect(unitStates(commits, 21).get(0)!.rate).toBe(0);
    expect(unitStates(commits, commits.length).get(1)!.rate).toBe(0.05);
    // Jumping gives the same map as the state is rebuilt from the start.
    expect(unitStates(commits, 99)).toEqual(unitStates(commits, commits.length));
  });
});

describe('the walker', () => {
  // Units deleted and re-created, edits with and without lines, several changes of a unit in one
  // commit, stray indices, and merges that set lengths, end units or make new ones, over 300
  // commits.
  let seed = 11;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  const tot = new Array<number>(45).fill(0);
  const commits = Array.from({ length: 300 }, () => {
    const merged: MergedState[] = Array.from(
      { length: random() < 0.8 ? 0 : 1 + Math.floor(random() * 2) },
      () => {
        const u = Math.floor(random() * 45);
        return [u, (tot[u] = random() < 0.3 ? 0 : Math.floor(random() * 20))];
      },
    );
    const changes: Change[] = Array.from({ length: Math.floor(random() * 4) }, () => {
      const u = Math.floor(random() * 40);
      const roll = random();
      if (roll < 0.1) return [u, 0, tot[u], (tot[u] = 0)];
      if (roll < 0.15) return [-1, 1, 0, 1];
      const add = Math.floor(random() * 9);
      const del = Math.min(tot[u], Math.floor(random() * 5));
      return [u, add, del, (tot[u] += add - del)];
    });
    return commit(changes, {
      hunks: Math.floor(random() * 9),
      files: changes.length,
      merged: merged.length > 0 ? merged : undefined,
    });
  });

  it('gives the map of unitStates, in its order, at every position forwards, backwards and by jumps', () => {
    const walker = new UnitStateWalker(commits);
    const positions = [0, 1, 2, 3, 5, 9, 40, 41, 120, 119, 300, 350, 7, 8, 200, -3, 299];
    for (const k of positions) {
      expect([...walker.at(k)], `at ${k}`).toEqual([...unitStates(commits, k)]);
    }
  });

  it('walks a document with far-flung unit indices from the start, as unitStates does', () => {
    const farOff = (u: number) => (u < 0 ? u : u * 1e8);
    const far = commits.map((c) =>
      commit(
        c.changes.map(([u, ...rest]): Change => [farOff(u), ...rest]),
        { merged: c.merged?.map(([u, tot]): MergedState => [farOff(u), tot]) },
      ),
    );
    const walker = new UnitStateWalker(far);
    for (const k of [10, 200, 150]) expect([...walker.at(k)]).toEqual([...unitStates(far, k)]);
  });
});

describe('ripple', () => {
  it.each([
    [0, 0, 0],
    [1, 1, 0],
    [1, 3, 0.5],
    [1, 5, 1],
    [2, 20, 1],
  ])('files %i hunks %i gives %d', (files, hunks, rip) => {
    expect(ripple({ files, hunks })).toBe(rip);
  });
});

describe('firstTouches and tailLength', () => {
  it('records the first change that left lines, -1 otherwise', () => {
    const commits = [
      commit([[1, 0, 0, 0]]),
      commit([
        [1, 4, 0, 4],
        [0, 2, 0, 2],
      ]),
      commit([[0, 1, 0, 3]]),
    ];
    expect(firstTouches(commits, 3)).toEqual([1, 1, -1]);
  });

  it.each([
    [10, 11, 0.6],
    [10, 12, 0.885],
    [0, 128, 2.597],
    [0, 129, 2.6],
    [0, 1000, 2.6],
    [5, 3, 0.6],
  ])('first touch %i at k %i gives about %d', (first, k, tail) => {
    expect(tailLength(first, k)).toBeCloseTo(tail, 3);
  });

  it('is exactly 2.6 from age 128', () => {
    expect(tailLength(0, 129)).toBe(2.6);
  });
});

describe('rewriteShare', () => {
  const correction = {
    added_by_commit: [10, 0, 4],
    rewritten_by: [
      [
        [1, 3],
        [2, 4],
      ],
      [],
      [
        [3, 5],
        [4, 2],
      ],
    ],
  } as Pick<Correction, 'added_by_commit' | 'rewritten_by'>;

  it.each([
    [0, 0, 0],
    [0, 1, 0],
    [0, 2, 0.3],
    [0, 3, 0.7],
    [1, 5, 0],
    [2, 5, 1],
    [9, 5, 0],
  ])('commit %i at k %i is %d', (e, k, share) => {
    expect(rewriteShare(correction, e, k)).toBeCloseTo(share, 12);
  });

  it('is 0 without the arrays', () => {
    expect(rewriteShare({ added_by_commit: [10] }, 0, 5)).toBe(0);
    expect(rewriteShare(undefined, 0, 5)).toBe(0);
  });
});

describe('kind and bead colours', () => {
  const area = (name: string, color: string) => ({ name, color }) as Area;
  const colours = kindColours([
    area('app', '#3a8ea0'),
    area('tests', '#5a9a5c'),
    area('docs', '#c9932e'),
    area('tooling', '#8c6f58'),
  ]);

  it('takes core from the first area whatever its name', () => {
    expect(colours).toEqual({
      core: [58, 142, 160],
      tests: [90, 154, 92],
      docs: [201, 147, 46],
      tooling: [140, 111, 88],
    });
  });

  it.each([
    ['a fifth cosmetic core commit', { kind: 'core', cos: 2, add: 6, del: 4 }, [86, 145, 157]],
    ['a commit without lines', { kind: 'docs', cos: 0, add: 0, del: 0 }, [201, 147, 46]],
    ['an all-cosmetic commit', { kind: 'core', cos: 10, add: 5, del: 5 }, [150, 152, 150]],
    ['two thirds cosmetic', { kind: 'tests', cos: 2, add: 3, del: 0 }, [150, 152, 150]],
    ['an unknown kind', { kind: 'build', cos: 0, add: 1, del: 0 }, [140, 111, 88]],
  ])('%s', (_, c, rgb) => {
    expect(beadColour(c, colours)).toEqual(rgb);
  });

  it('rounds exact halves up although the binary product falls a hair short', () => {
    // 3 + 147 * (1.5 * 3/7) is 97.5 on paper and 97.49999999999999 in binary.
    const c = { kind: 'core', cos: 3, add: 4, del: 3 };
    expect(beadColour(c, { ...colours, core: [3, 142, 160] })).toEqual([98, 148, 154]);
  });
});

// Full-form entries over `units` units, as a timeline.
const timeline = (entries: FullComplexityEntry[], units = 3) =>
  complexityTimeline(entries, false, entries.length, units);

describe('complexity', () => {
  const complexity = timeline([
    { '0': [4, 2.5, 0] as [number, number, number] },
    {},
    { '0': [12, 3, 1] as [number, number, number], '2': [0, 0, 0] as [number, number, number] },
  ]);

  it('reads the entry of commit k - 1, commit 0 at position 0', () => {
    expect(complexityAt(complexity, 0, 0)).toEqual({ max: 4, mean: 2.5, long: 0 });
    expect(complexityAt(complexity, 0, 1)).toEqual({ max: 4, mean: 2.5, long: 0 });
    expect(complexityAt(complexity, 0, 2)).toBeNull();
    expect(complexityAt(complexity, 2, 3)).toEqual({ max: 0, mean: 0, long: 0 });
    expect(complexityAt(complexity, 1, 3)).toBeNull();
    expect(complexityAt(complexity, 0, 9)).toBeNull();
  });

  it('gives the mean and over-limit series with null for entries without triples', () => {
    expect(meanComplexitySeries(complexity)).toEqual([2.5, null, 1.5]);
    expect(overLimitSeries(complexity)).toEqual([0, null, 0.5]);
  });

  it('compares the first fifth with the last', () => {
    const means = [1, 1, 1, 1, 1, 9, 2, 2, 2, 2, 2, 3];
    const entries = means.map((m) => ({ '0': [m, m, 0] as [number, number, number] }));
    // 12 entries: a fifth rounds to 2.
    expect(complexityTrend(timeline(entries))).toEqual({ from: 1, to: 2.5, change: 1.5 });
  });

  it('has no trend when a fifth has no triples or starts at 0', () => {
    expect(complexityTrend(timeline([{}, {}, {}]))).toBeNull();
    expect(meanComplexitySeries(timeline([{}, {}]))).toEqual([null, null]);
    const zero = [0, 1, 2, 3, 4].map((m) => ({ '0': [m, m, 0] as [number, number, number] }));
    expect(complexityTrend(timeline(zero))).toBeNull();
  });
});

describe('the small fixture', () => {
  it('re-creates the deleted unit at the end of the alive map, without its old triple', () => {
    const url = new URL('../../tests/fixtures/small.measurement.json', import.meta.url);
    const doc = normalise(JSON.parse(readFileSync(url, 'utf8')));
    const n = doc.commits.length;
    expect([...unitStates(doc.commits, n).keys()]).toEqual([0, 1, 3, 4, 2]);
    expect(unitStates(doc.commits, 5).has(2)).toBe(false);
    expect(unitStates(doc.commits, n).get(2)).toEqual({ tot: 12, turb: 0, rip: 0, rate: 4 / 20 });
    expect(complexityAt(doc.complexity, 2, 5)).toBeNull();
    expect(complexityAt(doc.complexity, 2, 6)).toEqual({ max: 0, mean: 0, long: 0 });
    expect(firstTouches(doc.commits, doc.units.length)).toEqual([0, 0, 0, 1, 4]);
  });
});
