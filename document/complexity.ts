// Each unit's complexity over the commits, kept as the changes only: a triple is stored where it
// starts or changes and an end where it stops. The spelled-out table (every unit's triple at every
// commit) grows with commits x units and does not fit in memory for long histories; this grows
// with the document, and a lookup is a binary search in one unit's own timeline.
import type { Triple } from './types.ts';

/** Where a triple is absent in the value arrays. */
const ENDED = -1;

export class ComplexityTimeline {
  /** Number of commits the timeline covers (entries of the spelled-out form). */
  readonly length: number;
  /** Changes in commit order: commit, unit, and max, mean, long (max ENDED for an end). */
  private readonly commits: Int32Array;
  private readonly units: Int32Array;
  private readonly values: Float64Array;
  /** Change indices grouped by unit: those of unit u are byUnit[start[u] .. start[u + 1]). */
  private readonly start: Int32Array;
  private readonly byUnit: Int32Array;

  private constructor(
    length: number,
    commits: Int32Array,
    units: Int32Array,
    values: Float64Array,
    unitCount: number,
  ) {
    this.length = length;
    this.commits = commits;
    this.units = units;
    this.values = values;
    const start = new Int32Array(unitCount + 1);
    for (let c = 0; c < units.length; c++) start[units[c] + 1]++;
    for (let u = 0; u < unitCount; u++) start[u + 1] += start[u];
    const fill = start.slice(0, unitCount);
    const byUnit = new Int32Array(units.length);
    // Changes are in commit order, so each unit's run comes out sorted by commit.
    for (let c = 0; c < units.length; c++) byUnit[fill[units[c]]++] = c;
    this.start = start;
    this.byUnit = byUnit;
  }

  /**
   * Builds the timeline from changes that `fill` pushes in commit order (within a commit, the
   * later change wins). Changes that restate a unit's current state are not stored.
   */
  static build(
    length: number,
    unitCount: number,
    fill: (push: (commit: number, unit: number, triple: Triple | null) => void) => void,
  ): ComplexityTimeline {
    const buffer = new ChangeBuffer(unitCount);
    fill((commit, unit, triple) => buffer.push(commit, unit, triple));
    const { commits, units, values } = buffer.finish();
    return new ComplexityTimeline(length, commits, units, values, unitCount);
  }

  /** Unit u's triple after commit i, or null. */
  tripleAt(u: number, i: number): Triple | null {
    if (!(u >= 0 && u < this.start.length - 1) || !(i >= 0 && i < this.length)) return null;
    let lo = this.start[u];
    let hi = this.start[u + 1] - 1;
    // Last change of u at or before commit i.
    let found = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (this.commits[this.byUnit[mid]] <= i) {
        found = this.byUnit[mid];
        lo = mid + 1;
      } else hi = mid - 1;
    }
    return found < 0 ? null : this.tripleOfChange(found);
  }

  /** Every change in commit order. */
  forEachChange(visit: (commit: number, unit: number, triple: Triple | null) => void): void {
    for (let c = 0; c < this.units.length; c++) {
      visit(this.commits[c], this.units[c], this.tripleOfChange(c));
    }
  }

  /** Number of stored changes: the structure's size follows it, not commits x units. */
  get changeCount(): number {
    return this.units.length;
  }

  private tripleOfChange(c: number): Triple | null {
    const v = this.values;
    return v[c * 3] === ENDED ? null : [v[c * 3], v[c * 3 + 1], v[c * 3 + 2]];
  }
}

/** Collects changes into growing typed arrays, skipping those that change nothing. */
class ChangeBuffer {
  private commits = new Int32Array(1024);
  private units = new Int32Array(1024);
  private values = new Float64Array(3 * 1024);
  private n = 0;
  /** Change index of each unit's current state, -1 for none. */
  private readonly current: Int32Array;

  constructor(private readonly unitCount: number) {
    this.current = new Int32Array(unitCount).fill(-1);
  }

  push(commit: number, unit: number, triple: Triple | null): void {
    const now = this.current[unit];
    const v = this.values;
    if (now >= 0 && this.commits[now] === commit) {
      // A second change in the same commit replaces the first.
      this.write(now, triple);
      return;
    }
    const ended = now < 0 || v[now * 3] === ENDED;
    if (triple === null ? ended : !ended && sameTriple(v, now, triple)) return;
    if (this.n === this.units.length) this.grow();
    const c = this.n++;
    this.commits[c] = commit;
    this.units[c] = unit;
    this.write(c, triple);
    this.current[unit] = c;
  }

  finish(): { commits: Int32Array; units: Int32Array; values: Float64Array } {
    const n = this.n;
    return {
      commits: this.commits.slice(0, n),
      units: this.units.slice(0, n),
      values: this.values.slice(0, 3 * n),
    };
  }

  private write(c: number, triple: Triple | null): void {
    const v = this.values;
    if (triple === null) {
      v[c * 3] = ENDED;
      v[c * 3 + 1] = 0;
      v[c * 3 + 2] = 0;
    } else {
      v[c * 3] = triple[0];
      v[c * 3 + 1] = triple[1];
      v[c * 3 + 2] = triple[2];
    }
  }

  private grow(): void {
    const size = this.units.length * 2;
    const commits = new Int32Array(size);
    commits.set(this.commits);
    const units = new Int32Array(size);
    units.set(this.units);
    const values = new Float64Array(size * 3);
    values.set(this.values);
    this.commits = commits;
    this.units = units;
    this.values = values;
  }
}

function sameTriple(v: Float64Array, c: number, triple: Triple): boolean {
  return v[c * 3] === triple[0] && v[c * 3 + 1] === triple[1] && v[c * 3 + 2] === triple[2];
}

/** A key naming a unit of the document (decimal, no leading zero), or -1. */
function unitOfKey(key: string, unitCount: number): number {
  const n = key.length;
  if (n === 0 || n > 10 || (n > 1 && key.charCodeAt(0) === 48)) return -1;
  let u = 0;
  for (let i = 0; i < n; i++) {
    const digit = key.charCodeAt(i) - 48;
    if (digit < 0 || digit > 9) return -1;
    u = u * 10 + digit;
  }
  return u < unitCount ? u : -1;
}

function isFigure(x: unknown): x is number {
  return typeof x === 'number' && Number.isFinite(x) && x >= 0;
}

/** A readable triple, or null: a triple with a figure that is not a number counts as none. */
export function readTriple(value: unknown): Triple | null {
  if (!Array.isArray(value) || value.length < 3) return null;
  const max: unknown = value[0];
  const mean: unknown = value[1];
  const long: unknown = value[2];
  return isFigure(max) && isFigure(mean) && isFigure(long) ? [max, mean, long] : null;
}

function isEntry(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The timeline of a document's `complexity` list in either form, over `length` commits and
 * `unitCount` units. Keys that name no unit are left out; entries past the last commit too.
 */
export function complexityTimeline(
  entries: readonly unknown[],
  asChanges: boolean,
  length: number,
  unitCount: number,
): ComplexityTimeline {
  const count = Math.min(entries.length, length);
  return ComplexityTimeline.build(length, unitCount, (push) => {
    if (asChanges) {
      for (let i = 0; i < count; i++) {
        const entry = entries[i];
        if (!isEntry(entry)) continue;
        for (const key in entry) {
          const u = unitOfKey(key, unitCount);
          if (u >= 0) push(i, u, readTriple(entry[key]));
        }
      }
      return;
    }
    // Full form lists every triple at every commit: a unit missing from an entry has none there.
    const present = new Set<number>();
    const seen = new Int32Array(unitCount).fill(-1);
    for (let i = 0; i < length; i++) {
      const entry = i < count ? entries[i] : undefined;
      let listed = 0;
      if (isEntry(entry)) {
        for (const key in entry) {
          const u = unitOfKey(key, unitCount);
          if (u < 0 || seen[u] === i) continue;
          const triple = readTriple(entry[key]);
          if (!triple) continue;
          seen[u] = i;
          listed++;
          present.add(u);
          push(i, u, triple);
        }
      }
      if (listed === present.size) continue;
      for (const u of present) {
        if (seen[u] !== i) {
          present.delete(u);
          push(i, u, null);
        }
      }
    }
  });
}
