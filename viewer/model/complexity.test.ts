import { readdirSync, readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { group } from './grouping.ts';
import { generator } from '../../testkit/large-document.ts';
import { roundOneDecimal } from './rounding.ts';
import { meanComplexitySeries, overLimitSeries } from './unit-state.ts';
import { complexityTimeline } from '../../document/complexity.ts';
import { normalise } from '../../document/measurement.ts';
import { spelledOut } from '../../document/testing.ts';
import type {
  ComplexityEntry,
  FullComplexityEntry,
  Measurement,
  Triple,
} from '../../document/types.ts';

// The spelled-out table, built the direct way: every commit copies the running map.
function referenceFullForm(entries: readonly ComplexityEntry[]): FullComplexityEntry[] {
  const running = new Map<string, Triple>();
  return entries.map((entry) => {
    for (const [key, triple] of Object.entries(entry)) {
      if (triple === null) running.delete(key);
      else running.set(key, triple);
    }
    return Object.fromEntries(running);
  });
}

// Folder triples the direct way, over one spelled-out entry at a time.
function referenceGroup(full: readonly FullComplexityEntry[], orbitOf: readonly number[]) {
  return full.map((entry) => {
    const merged = new Map<number, { max: number; means: number; long: number; n: number }>();
    for (const [key, triple] of Object.entries(entry)) {
      const o = orbitOf[Number(key)];
      const sum = merged.get(o) ?? { max: 0, means: 0, long: 0, n: 0 };
      sum.max = sum.n === 0 ? triple[0] : Math.max(sum.max, triple[0]);
      sum.means += triple[1];
      sum.long += triple[2];
      sum.n += 1;
      merged.set(o, sum);
    }
    const out: FullComplexityEntry = {};
    for (const [o, s] of [...merged].sort((a, b) => a[0] - b[0])) {
      out[String(o)] = [s.max, roundOneDecimal(s.means / s.n), s.long];
    }
    return out;
  });
}

/** Change-form entries over `commits` commits and `units` units, with ends and repeats. */
function randomEntries(seed: number, commits: number, units: number): ComplexityEntry[] {
  const random = generator(seed);
  return Array.from({ length: commits }, () => {
    const entry: ComplexityEntry = {};
    const touched = Math.floor(random() * 4);
    for (let t = 0; t < touched; t++) {
      const u = Math.floor(random() * units);
      entry[String(u)] =
        random() < 0.15
          ? null
          : [Math.floor(random() * 30), Math.round(random() * 80) / 10, Math.floor(random() * 3)];
    }
    return entry;
  });
}

const corpus = readdirSync(new URL('../../assets/corpus/', import.meta.url), {
  withFileTypes: true,
})
  .filter((entry) => entry.isDirectory())
  .map((entry) => {
    const url = new URL(`../../assets/corpus/${entry.name}/measurement.json`, import.meta.url);
    return [entry.name, JSON.parse(readFileSync(url, 'utf8')) as Measurement] as const;
  });

const randomDocs = [1, 2, 3].map((seed) => {
  const units = 5 + seed * 7;
  return [`random ${seed}`, randomEntries(seed, 150, units), units] as const;
});

describe('the complexity timeline', () => {
  it.each(corpus)('answers every lookup as the spelled-out form does: %s', (_, doc) => {
    const timeline = normalise(doc).complexity;
    expect(spelledOut(timeline, doc.units.length)).toEqual(referenceFullForm(doc.complexity));
  });

  it.each(randomDocs)('answers every lookup as the spelled-out form does: %s', (_, entries, n) => {
    const full = referenceFullForm(entries);
    expect(spelledOut(complexityTimeline(entries, true, entries.length, n), n)).toEqual(full);
    // The same table given in full form reads back the same.
    expect(spelledOut(complexityTimeline(full, false, full.length, n), n)).toEqual(full);
  });

  it.each(randomDocs)('gives the series of the spelled-out form: %s', (_, entries, n) => {
    const full = referenceFullForm(entries);
    const timeline = complexityTimeline(entries, true, entries.length, n);
    const direct = (pick: (triples: Triple[]) => number) =>
      full.map((entry) => {
        const triples = Object.values(entry);
        return triples.length > 0 ? pick(triples) : null;
      });
    const mean = direct((ts) => ts.reduce((s, t) => s + t[1], 0) / ts.length);
    const over = direct((ts) => ts.filter((t) => t[0] > 10).length / ts.length);
    const close = (got: (number | null)[], want: (number | null)[]) => {
      expect(got.map((v) => v === null)).toEqual(want.map((v) => v === null));
      got.forEach((v, i) => v !== null && expect(v).toBeCloseTo(want[i]!, 9));
    };
    close(meanComplexitySeries(timeline), mean);
    close(overLimitSeries(timeline), over);
  });

  it.each(randomDocs)('folds folder orbits as the spelled-out form does: %s', (_, entries, n) => {
    const doc = {
      units: Array.from({ length: n }, (_, u) => ({ id: `d${u % 3}/f${u}.rs`, area: 'core' })),
      commits: entries.map((entry, i) => ({
        changes: Object.keys(entry).map((key) => [Number(key), 1, 0, i + 1]),
      })),
      complexity: complexityTimeline(entries, true, entries.length, n),
    } as unknown as Parameters<typeof group>[0];
    const grouping = group(doc, 3, []);
    expect(grouping.grouped).toBeGreaterThan(0);
    expect(spelledOut(grouping.doc.complexity, grouping.orbits.length)).toEqual(
      referenceGroup(referenceFullForm(entries), grouping.orbitOf),
    );
  });

  it('leaves out keys that name no unit and unreadable triples', () => {
    const entries = [
      { '0': [1, 1, 0], '7': [2, 2, 0], '-1': [3, 3, 0], '01': [4, 4, 0], x: [5, 5, 0] },
      { '0': [Number.NaN, 1, 0], '1': ['9', 1, 0], '2': [1, 1] },
    ];
    const timeline = complexityTimeline(entries, true, 2, 3);
    expect(spelledOut(timeline, 3)).toEqual([{ '0': [1, 1, 0] }, {}]);
    expect(timeline.tripleAt(7, 0)).toBeNull();
    expect(timeline.tripleAt(0, 2)).toBeNull();
  });

  it('grows with the changes, not with commits times units', () => {
    const sizes = [500, 1000, 2000].map((commits) => {
      const units = commits / 5;
      const entries = randomEntries(9, commits, units);
      const keys = entries.reduce((s, e) => s + Object.keys(e).length, 0);
      const timeline = complexityTimeline(entries, true, commits, units);
      const spelled = referenceFullForm(entries).reduce((s, e) => s + Object.keys(e).length, 0);
      return { keys, stored: timeline.changeCount, spelled };
    });
    for (const { keys, stored } of sizes) expect(stored).toBeLessThanOrEqual(keys);
    // Four times the commits (and units): the stored changes grow about four times, while the
    // spelled-out table grows about sixteen times.
    const [small, , large] = sizes;
    expect(large.stored / small.stored).toBeLessThan(5);
    expect(large.spelled / small.spelled).toBeGreaterThan(10);
  });
});
