import { describe, expect, it } from 'vitest';
import { isAcceptable, normalise } from './measurement.ts';
import type { Measurement } from './types.ts';

const areas = [
  { name: 'core', label: 'core', color: '#3a8ea0', r: 58, jitter: 22 },
  { name: 'tests', label: 'tests', color: '#5a9a5c', r: 135, jitter: 10 },
];
const good = {
  h: 'abcdef0',
  t: '2024-03-01T10:00:00+01:00',
  s: 'subject',
  kind: 'core',
  files: 1,
  add: 4,
  del: 1,
  cos: 0,
  hunks: 1,
  young: 0,
  tc: 0,
  msg: 0,
  gap: null,
  changes: [[0, 4, 1, 3]],
};
const base = {
  repo: 'owner/repo',
  units: [
    { id: 'src/a.rs', area: 'core' },
    { id: 'tests/a.rs', area: 'tests' },
  ],
  areas,
  commits: [good, { ...good, gap: 5, changes: [[1, 2, 0, 2]] }],
  signature: { hours: new Array(24).fill(0) },
  complexity: [],
  correction: { added_by_commit: [4, 2], rewritten_by: [[[1, 1]], []] },
  quality: {},
  validation: {},
};

// Every field a reader draws from, checked for its type after normalising.
function drawable(doc: ReturnType<typeof normalise>): string[] {
  const faults: string[] = [];
  const count = (x: unknown) => typeof x === 'number' && Number.isInteger(x) && x >= 0;
  doc.commits.forEach((c, i) => {
    for (const key of ['files', 'add', 'del', 'cos', 'hunks', 'tc'] as const) {
      if (!count(c[key])) faults.push(`commit ${i} ${key}`);
    }
    for (const key of ['h', 't', 's', 'kind'] as const) {
      if (typeof c[key] !== 'string') faults.push(`commit ${i} ${key}`);
    }
    if (c.t !== '' && Number.isNaN(Date.parse(c.t))) faults.push(`commit ${i} t`);
    if (c.gap !== null && !Number.isFinite(c.gap)) faults.push(`commit ${i} gap`);
    for (const [u, add, del, tot] of c.changes) {
      if (!(u >= 0 && u < doc.units.length) || ![add, del, tot].every(count)) {
        faults.push(`commit ${i} change`);
      }
    }
  });
  doc.units.forEach((unit, u) => {
    if (typeof unit.id !== 'string' || !doc.areas.some((a) => a.name === unit.area)) {
      faults.push(`unit ${u}`);
    }
  });
  for (const area of doc.areas) {
    if (!/^#[0-9a-f]{6}$/i.test(area.color) || !Number.isFinite(area.r)) faults.push(area.name);
  }
  if (!doc.signature.hours.every(count) || doc.signature.hours.length !== 24) faults.push('hours');
  for (const pairs of doc.correction.rewritten_by) {
    if (!pairs.every(([j, n]) => count(j) && count(n))) faults.push('rewritten_by');
  }
  return faults;
}

const lying: [string, (doc: Record<string, unknown>) => void][] = [
  [
    'a unit index past the units',
    (d) => ((d.commits as never[])[0] = { ...good, changes: [[9, 1, 0, 1]] } as never),
  ],
  [
    'negative and huge counts',
    (d) =>
      ((d.commits as never[])[0] = {
        ...good,
        add: -4,
        del: 1e300,
        changes: [
          [0, -1, 0, 3],
          [1, 2, 0, 1e300],
        ],
      } as never),
  ],
  [
    'NaN and Infinity as strings',
    (d) =>
      ((d.commits as never[])[0] = {
        ...good,
        add: 'NaN',
        files: 'Infinity',
        gap: 'Infinity',
        changes: [['0', 'NaN', 0, 1]],
      } as never),
  ],
  [
    'missing and bad timestamps',
    (d) =>
      ((d.commits as never[]) = [
        { ...good, t: undefined },
        { ...good, t: 'yesterday' },
        { ...good, t: '2024-13-45T99:00:00Z' },
      ] as never),
  ],
  [
    'wrong types in every commit field',
    (d) =>
      ((d.commits as never[])[1] = Object.fromEntries(
        Object.keys(good).map((k) => [k, { k }]),
      ) as never),
  ],
  ['units that are not records', (d) => (d.units = [null, 7, { id: 3, area: 'nowhere' }])],
  [
    'areas with bad fields',
    (d) => (d.areas = [{ name: 'core', color: 'red', r: 'far' }, 4, { name: 'tests' }]),
  ],
  [
    'bad hours and rewrite pairs',
    (d) => {
      d.signature = { hours: ['x', -1, Infinity] };
      d.correction = {
        added_by_commit: 'many',
        rewritten_by: [
          [
            ['a', 1],
            [1, null],
          ],
          'x',
        ],
      };
    },
  ],
];

describe('normalising a lying document', () => {
  it.each(lying)('repairs %s into a drawable document', (_, lie) => {
    const doc = structuredClone(base) as Record<string, unknown>;
    lie(doc);
    expect(isAcceptable(doc)).toBe(true);
    expect(drawable(normalise(doc as unknown as Measurement))).toEqual([]);
  });

  it('drops bad changes, recounts what they determine and keeps what is readable', () => {
    const doc = normalise({
      ...base,
      commits: [
        {
          ...good,
          files: 'two',
          add: null,
          del: 'x',
          hunks: -1,
          changes: [
            [0, 4, 1, 3],
            [5, 1, 0, 1],
            [1, 3, 2, 1],
          ],
        },
      ],
    } as unknown as Measurement);
    expect(doc.commits[0]).toMatchObject({ files: 2, add: 7, del: 3, hunks: 2 });
    expect(doc.commits[0].changes).toEqual([
      [0, 4, 1, 3],
      [1, 3, 2, 1],
    ]);
    expect(normalise(base as unknown as Measurement).commits[1]).toMatchObject({
      gap: 5,
      t: good.t,
    });
  });

  it('keeps the readable states merges left and drops the rest', () => {
    const read = (merged: unknown) =>
      normalise({ ...base, commits: [{ ...good, merged }] } as unknown as Measurement).commits[0]
        .merged;
    expect(
      read([
        [0, 3],
        [1, 0],
      ]),
    ).toEqual([
      [0, 3],
      [1, 0],
    ]);
    expect(read([[0, 3], [9, 1], [1, -2], 'x', [1, 2, 3]])).toEqual([[0, 3]]);
    expect(read('none')).toBeUndefined();
    expect(read([['a', 1]])).toBeUndefined();
  });
});
