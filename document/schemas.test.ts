import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import Ajv2020 from 'ajv/dist/2020';
import { expandHistory } from './code-history.ts';
import { normalise } from './measurement.ts';
import { spelledOut } from './testing.ts';
import measurementSchema from './measurement.schema.json';
import codeHistorySchema from './code-history.schema.json';
import type { CodeHistory, Measurement } from './types.ts';

const fixture = (name: string): unknown =>
  JSON.parse(readFileSync(new URL(`../tests/fixtures/${name}`, import.meta.url), 'utf8'));

const ajv = new Ajv2020({ allErrors: true });
const validMeasurement = ajv.compile(measurementSchema);
const validHistory = ajv.compile(codeHistorySchema);

const small = fixture('small.measurement.json') as Measurement;
const fmtHistory = fixture('small.code/2.json') as CodeHistory;
const complexity = spelledOut(normalise(small).complexity, small.units.length);

const FIXED_AREAS = ['tests', 'docs', 'tooling'];

const roundTo = (x: number, digits: number) => Math.round(x * 10 ** digits) / 10 ** digits;

// The category with the most changed lines, the earliest listed on equal sums; any code area
// counts as core.
function kindOf(doc: Measurement, commit: Measurement['commits'][number]): string {
  const sums = new Map<string, number>();
  for (const [u, add, del] of commit.changes) {
    const area = doc.units[u].area;
    const category = FIXED_AREAS.includes(area) ? area : 'core';
    sums.set(category, (sums.get(category) ?? 0) + add + del);
  }
  let kind = 'tooling';
  let most = 0;
  for (const [category, sum] of sums) {
    if (sum > most) [kind, most] = [category, sum];
  }
  return kind;
}

// The invariants producers promise and the schema cannot state.
function invariantFaults(doc: Measurement): string[] {
  const faults: string[] = [];
  const areaNames = new Set(doc.areas.map((area) => area.name));
  const tot = new Map<number, number>();
  const seen: number[] = [];
  doc.units.forEach((unit, u) => {
    if (!areaNames.has(unit.area)) faults.push(`unit ${u} names no area`);
  });
  doc.commits.forEach((commit, i) => {
    const paths = commit.changes.map(([u]) => doc.units[u]?.id ?? '');
    if (paths.some((path, j) => j > 0 && path <= paths[j - 1])) faults.push(`commit ${i} order`);
    if (commit.files !== commit.changes.length) faults.push(`commit ${i} files`);
    if (commit.add !== commit.changes.reduce((s, c) => s + c[1], 0)) faults.push(`commit ${i} add`);
    if (commit.del !== commit.changes.reduce((s, c) => s + c[2], 0)) faults.push(`commit ${i} del`);
    const newcomers = commit.changes.map(([u]) => u).filter((u) => !seen.includes(u));
    newcomers.forEach((u, j) => {
      if (u !== seen.length + j) faults.push(`unit ${u} numbered out of order`);
    });
    seen.push(...newcomers);
    for (const [u, add, del, after] of commit.changes) {
      if (after !== Math.max(0, (tot.get(u) ?? 0) + add - del))
        faults.push(`commit ${i} tot of ${u}`);
      tot.set(u, after);
    }
    const minutes =
      i === 0 ? null : (Date.parse(commit.t) - Date.parse(doc.commits[i - 1].t)) / 60000;
    if (commit.gap !== minutes) faults.push(`commit ${i} gap`);
  });
  doc.commits.forEach((commit, i) => {
    if (commit.kind !== kindOf(doc, commit)) faults.push(`commit ${i} kind`);
    if (commit.cos > commit.add + commit.del) faults.push(`commit ${i} cos`);
    const areas = commit.changes.map(([u]) => doc.units[u]?.area);
    const code = areas.some((area) => !FIXED_AREAS.includes(area));
    if (commit.tc !== (code && areas.includes('tests') ? 1 : 0)) faults.push(`commit ${i} tc`);
    const changed = new Set(commit.changes.map(([u]) => String(u)));
    for (const key of Object.keys(doc.complexity[i] ?? {})) {
      if (!changed.has(key)) faults.push(`complexity ${i} lists unchanged unit ${key}`);
    }
    if (doc.correction.added_by_commit[i] > commit.add) faults.push(`added_by_commit ${i}`);
    const rewriters = (doc.correction.rewritten_by[i] ?? []).map(([j]) => j);
    if (rewriters.some((j, p) => j <= (p === 0 ? i : rewriters[p - 1]))) {
      faults.push(`rewritten_by ${i} order`);
    }
  });
  const names = doc.areas.map((area) => area.name);
  if (names.slice(-3).join() !== FIXED_AREAS.join() || names.length < 4) faults.push('areas order');
  if (seen.length !== doc.units.length) faults.push('units without changes');
  if (new Set(doc.units.map((unit) => unit.id)).size !== doc.units.length) faults.push('unit ids');
  const n = doc.commits.length;
  if (doc.complexity.length !== n) faults.push('complexity length');
  if (doc.correction.added_by_commit.length !== n) faults.push('added_by_commit length');
  if (doc.correction.rewritten_by.length !== n) faults.push('rewritten_by length');
  if (doc.signature.hours.reduce((s, h) => s + h, 0) !== n) faults.push('hours');
  if (doc.signature.n !== n || doc.validation.N !== n) faults.push('n');
  const { added_by_commit: added, rewritten_by: rewritten } = doc.correction;
  const rewrittenOf = rewritten.map((pairs) => pairs.reduce((s, [, count]) => s + count, 0));
  const followed = added.flatMap((a, i) => (a > 0 ? [i] : []));
  const overHalf = followed.filter((i) => rewrittenOf[i] * 2 > added[i]).length;
  const figures = {
    lines_added: added.reduce((s, a) => s + a, 0),
    lines_later_rewritten: rewrittenOf.reduce((s, r) => s + r, 0),
    rewrite_rate: roundTo(
      rewrittenOf.reduce((s, r) => s + r, 0) / added.reduce((s, a) => s + a, 0),
      3,
    ),
    commits_over_half_rewritten: roundTo(overHalf / followed.length, 3),
  };
  for (const [key, value] of Object.entries(figures)) {
    if (doc.correction[key as keyof typeof figures] !== value) faults.push(`correction ${key}`);
  }
  return faults;
}

describe('the small fixture', () => {
  it('is valid against the schema and keeps the invariants', () => {
    expect(validMeasurement(small), JSON.stringify(validMeasurement.errors)).toBe(true);
    expect(invariantFaults(small)).toEqual([]);
  });

  it('has code histories matching the document', () => {
    expect(validHistory(fmtHistory), JSON.stringify(validHistory.errors)).toBe(true);
    const unit = small.units.findIndex((u) => u.id === fmtHistory.path);
    const changes = small.commits.flatMap((commit, k) =>
      commit.changes.filter(([u]) => u === unit).map((change) => ({ k, change })),
    );
    const expanded = expandHistory(fmtHistory).snaps;
    expect(expanded.map((snap) => snap.k)).toEqual(changes.map(({ k }) => k));
    expanded.forEach((snap, j) => {
      const [, add, del, tot] = changes[j].change;
      expect(snap.lines?.length ?? 0).toBe(tot);
      if (snap.lines) {
        expect(snap.added).toHaveLength(add);
        expect(snap.removed!.flatMap((group) => group.lines)).toHaveLength(del);
        expect(snap.origin).toHaveLength(tot);
        expect(Math.max(...snap.origin!)).toBeLessThanOrEqual(snap.k);
        // The functions agree with the unit's complexity triple at the same commit.
        const ccs = snap.fns!.map(([, , , cc]) => cc);
        const mean = ccs.length
          ? Math.round((ccs.reduce((s, cc) => s + cc, 0) / ccs.length) * 10) / 10
          : 0;
        const long = snap.fns!.filter(([, first, last]) => last - first + 1 > 50).length;
        expect(complexity[snap.k][String(unit)]).toEqual([Math.max(0, ...ccs), mean, long]);
      } else {
        expect(complexity[snap.k][String(unit)]).toBeUndefined();
      }
    });
  });

  it('normalises into a document the schema still accepts', () => {
    const doc = normalise(small);
    const spelled = { ...doc, complexity: spelledOut(doc.complexity, doc.units.length) };
    expect(validMeasurement(spelled), JSON.stringify(validMeasurement.errors)).toBe(true);
    expect(spelled.complexity[4]).toEqual({ '1': [4, 2, 0], '3': [1, 1, 0] });
  });

  // The checks above only mean something if they catch a broken document.
  it.each([
    ['commit 1 kind', (doc: Measurement) => (doc.commits[1].kind = 'core')],
    ['commit 0 tc', (doc: Measurement) => (doc.commits[0].tc = 1)],
    [
      'complexity 3 lists unchanged unit 1',
      (doc: Measurement) => (doc.complexity[3] = { '1': [1, 1, 0] }),
    ],
    ['unit ids', (doc: Measurement) => (doc.units[4].id = 'README.md')],
    ['rewritten_by 0 order', (doc: Measurement) => doc.correction.rewritten_by[0].reverse()],
    [
      'correction commits_over_half_rewritten',
      (doc: Measurement) => (doc.correction.rewritten_by[1] = [[2, 3]]),
    ],
  ])('reports %s', (fault, change) => {
    const doc = structuredClone(small);
    change(doc);
    expect(invariantFaults(doc)).toContain(fault);
  });
});

describe('the measurement schema accepts', () => {
  it('an area named after a folder that starts with an underscore', () => {
    const doc = structuredClone(small);
    doc.areas[0].name = '_vendor';
    expect(validMeasurement(doc), JSON.stringify(validMeasurement.errors)).toBe(true);
  });
});

describe('the measurement schema refuses', () => {
  const variants: [string, (doc: Measurement) => void][] = [
    ['an upper-case hash', (doc) => (doc.commits[0].h = '1F3A9C0')],
    ['a hash of eight digits', (doc) => (doc.commits[0].h = '1f3a9c01')],
    ['an upper-case colour', (doc) => (doc.areas[3].color = '#9AA0A6')],
    ['a short colour', (doc) => (doc.areas[0].color = '#3a8')],
    ['a time without offset', (doc) => (doc.commits[0].t = '2024-03-01T09:00:00')],
    ['a time without seconds', (doc) => (doc.commits[0].t = '2024-03-01T09:00+01:00')],
    ['an unknown kind', (doc) => (doc.commits[0].kind = 'build')],
    ['a change of five numbers', (doc) => (doc.commits[0].changes[0] = [0, 1, 0, 1, 9] as never)],
    ['a negative tot', (doc) => (doc.commits[0].changes[0][3] = -1)],
    ['a null in full form', (doc) => (doc.complexity_as_changes = false)],
    ['a non-numeric complexity key', (doc) => (doc.complexity[0] = { x: [1, 1, 0] })],
    ['23 hours', (doc) => doc.signature.hours.pop()],
    ['no tooling area', (doc) => doc.areas.pop()],
    ['a second tests area', (doc) => doc.areas.push({ ...doc.areas[1] })],
    ['a unit listed twice', (doc) => doc.units.push({ ...doc.units[0] })],
    ['an unknown key', (doc) => ((doc.signature as unknown as Record<string, number>).extra = 1)],
    ['a missing key', (doc) => delete (doc.quality as Partial<typeof doc.quality>).dup_6line],
    ['a rewrite pair of zero lines', (doc) => (doc.correction.rewritten_by[0][0][1] = 0)],
    ['an area name in capitals', (doc) => (doc.areas[0].name = 'Core')],
    ['an area name with a colon', (doc) => (doc.areas[0].name = 'co:re')],
  ];

  it.each(variants)('%s', (_, change) => {
    const doc = structuredClone(small);
    change(doc);
    expect(validMeasurement(doc)).toBe(false);
  });
});

describe('the code history schema refuses', () => {
  const variants: [string, (history: Record<string, unknown>[]) => void][] = [
    ['a snapshot with both text and edit', (snaps) => (snaps[0].edit = [])],
    ['gone set to false', (snaps) => (snaps[2].gone = false)],
    ['an origin run of zero lines', (snaps) => (snaps[0].origin = [[0, 0]])],
    ['a function without complexity', (snaps) => (snaps[0].fns = [['pad', 1, 6]])],
  ];

  it.each(variants)('%s', (_, change) => {
    const history = structuredClone(fmtHistory) as unknown as { snaps: Record<string, unknown>[] };
    change(history.snaps);
    expect(validHistory(history)).toBe(false);
  });
});
