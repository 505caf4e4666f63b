// Values derived from a normalised document at a position k (commits applied, 0..N).
import type { ComplexityTimeline } from '../../document/complexity.ts';
import type { Area, Commit, Correction, MergedState, Triple } from '../../document/types.ts';
import { roundHalfUp } from './rounding.ts';

export interface UnitState {
  /** Lines in the unit after its latest change. */
  tot: number;
  /** Rework: weighted mean of the unit's recent deletion shares, newest weighing most. */
  turb: number;
  /** Ripple of the commit that last changed the unit, from its hunks per file. */
  rip: number;
  /** Share of the last 20 commits before k that changed the unit. */
  rate: number;
}

export type Rgb = [r: number, g: number, b: number];

export interface KindColours {
  core: Rgb;
  docs: Rgb;
  tests: Rgb;
  tooling: Rgb;
}

export interface ComplexityFigures {
  max: number;
  mean: number;
  long: number;
}

export interface ComplexityTrend {
  from: number;
  to: number;
  change: number;
}

const WINDOW = 20;
const NONE: readonly MergedState[] = [];
const HISTORY = 6;
const HISTORY_WEIGHT = 0.75;
const RIPPLE_DIVISOR = 4;
const TAIL_BASE = 0.6;
const TAIL_SPAN = 2;
const TAIL_AGE_SCALE = Math.log2(129);
const GREY: Rgb = [150, 152, 150];
const GREY_GAIN = 1.5;
const COMPLEXITY_LIMIT = 10;
// How far unit indices may run past the number of changes before slots are handed out instead.
const DENSE_SLACK = 4096;

// WEIGHTS[L * HISTORY + j]: weight of value j in a history of L values; TOTALS[L]: their sum.
const WEIGHTS = new Float64Array((HISTORY + 1) * HISTORY);
const TOTALS = new Float64Array(HISTORY + 1);
for (let length = 1; length <= HISTORY; length++) {
  for (let j = 0; j < length; j++) {
    WEIGHTS[length * HISTORY + j] = HISTORY_WEIGHT ** (length - 1 - j);
    TOTALS[length] += WEIGHTS[length * HISTORY + j];
  }
}

function clamp01(x: number): number {
  return x < 0 ? 0 : x > 1 ? 1 : x;
}

function clampPosition(k: number, n: number): number {
  return Math.max(0, Math.min(n, Math.floor(k)));
}

/** Ripple of a commit: 0 for one hunk per file, 1 for five or more. */
export function ripple(commit: Pick<Commit, 'hunks' | 'files'>): number {
  return clamp01((commit.hunks / Math.max(1, commit.files) - 1) / RIPPLE_DIVISOR);
}

/** The weighted mean of slot s's ring of deletion shares, newest weighing most; 0 when empty. */
function rework(history: Float64Array, s: number, first: number, length: number): number {
  if (length === 0) return 0;
  let sum = 0;
  for (let j = 0; j < length; j++) {
    sum += WEIGHTS[length * HISTORY + j] * history[s * HISTORY + ((first + j) % HISTORY)];
  }
  return sum / TOTALS[length];
}

function isUnitIndex(u: number): boolean {
  return u >= 0 && (u | 0) === u;
}

/**
 * The alive map at position k: every unit whose latest change before k left lines, in the
 * order units came alive (a unit re-created after deletion goes to the end).
 */
export function unitStates(commits: readonly Commit[], k: number): Map<number, UnitState> {
  const end = clampPosition(k, commits.length);
  // Runs once per frame while playing, so the per-unit bookkeeping lives in flat typed arrays
  // indexed by slot and the map is built once at the end. Slots are the unit indices themselves
  // when these are dense (as units are numbered by first appearance); otherwise, in a malformed
  // document, units get slots in the order met so a stray huge index cannot blow up the arrays.
  // What merges left (`merged`) is applied before each commit's own changes, and counts as an
  // entry like a change for the slots.
  let total = 0;
  let highest = -1;
  for (let a = 0; a < end; a++) {
    const { changes, merged = NONE } = commits[a];
    total += merged.length + changes.length;
    for (let c = 0; c < merged.length; c++) {
      const u = merged[c][0];
      if (isUnitIndex(u) && u > highest) highest = u;
    }
    for (let c = 0; c < changes.length; c++) {
      const u = changes[c][0];
      if (isUnitIndex(u) && u > highest) highest = u;
    }
  }
  const dense = highest < total + DENSE_SLACK;
  const slotOfChange = dense ? null : new Int32Array(total);
  const unitOfSlot: number[] = [];
  if (slotOfChange) {
    const slotOfUnit = new Map<number, number>();
    let at = 0;
    const place = (u: number) => {
      let slot = slotOfUnit.get(u);
      if (slot === undefined) {
        slot = isUnitIndex(u) ? unitOfSlot.push(u) - 1 : -1;
        slotOfUnit.set(u, slot);
      }
      slotOfChange[at++] = slot;
    };
    for (let a = 0; a < end; a++) {
      const { changes, merged = NONE } = commits[a];
      for (const [u] of merged) place(u);
      for (const [u] of changes) place(u);
    }
  }

  const units = dense ? highest + 1 : unitOfSlot.length;
  const touches = new Uint8Array(units);
  const history = new Float64Array(units * HISTORY);
  const first = new Uint8Array(units);
  const length = new Uint8Array(units);
  const tots = new Float64Array(units);
  const rips = new Float64Array(units);
  // 0 = not alive; otherwise the order in which the unit last came alive.
  const entered = new Float64Array(units);
  let entries = 0;
  // Whether slot s has lines after a length of tot: it comes alive, or leaves with its history.
  const arrive = (s: number, tot: number): boolean => {
    if (!(tot > 0)) {
      entered[s] = 0;
      first[s] = 0;
      length[s] = 0;
      return false;
    }
    if (entered[s] === 0) entered[s] = ++entries;
    return true;
  };
  const windowStart = end - WINDOW;
  let at = 0;
  for (let a = 0; a < end; a++) {
    const commit = commits[a];
    const rip = ripple(commit);
    const { changes, merged = NONE } = commit;
    for (let c = 0; c < merged.length; c++, at++) {
      const [u, tot] = merged[c];
      const s = slotOfChange ? slotOfChange[at] : isUnitIndex(u) ? u : -1;
      if (s < 0 || !arrive(s, tot)) continue;
      tots[s] = tot;
    }
    for (let c = 0; c < changes.length; c++, at++) {
      const change = changes[c];
      const s = slotOfChange ? slotOfChange[at] : isUnitIndex(change[0]) ? change[0] : -1;
      if (s < 0) continue;
      if (a >= windowStart) touches[s]++;
      const tot = change[3];
      if (!arrive(s, tot)) continue;
      const changed = change[1] + change[2];
      if (changed > 0) {
        // Each unit's history is a ring of HISTORY values starting at first[s].
        const l = length[s];
        history[s * HISTORY + ((first[s] + l) % HISTORY)] = change[2] / changed;
        if (l === HISTORY) first[s] = (first[s] + 1) % HISTORY;
        else length[s] = l + 1;
      }
      tots[s] = tot;
      rips[s] = rip;
    }
  }

  const order: number[] = [];
  for (let s = 0; s < units; s++) if (entered[s] > 0) order.push(s);
  order.sort((x, y) => entered[x] - entered[y]);
  const alive = new Map<number, UnitState>();
  for (const s of order) {
    alive.set(dense ? s : unitOfSlot[s], {
      tot: tots[s],
      turb: rework(history, s, first[s], length[s]),
      rip: rips[s],
      rate: touches[s] / WINDOW,
    });
  }
  return alive;
}

/**
 * The alive map at position after position, as `unitStates` gives it, applying only the commits
 * between the last position asked for and the next. Playback asks once a frame for a position a
 * few commits on, and a walk from the first commit would cost the whole history every frame; a
 * step back starts again from the first commit. A document whose unit indices run far past its
 * changes (a malformed one) is walked from the start each time, as `unitStates` does.
 */
export class UnitStateWalker {
  private readonly units: number;
  private readonly dense: boolean;
  private readonly history: Float64Array;
  private readonly first: Uint8Array;
  private readonly length: Uint8Array;
  private readonly tots: Float64Array;
  private readonly rips: Float64Array;
  /** 0 = not alive; otherwise the order in which the unit last came alive. */
  private readonly entered: Float64Array;
  private readonly touches: Uint8Array;
  private entries = 0;
  private end = 0;

  constructor(private readonly commits: readonly Commit[]) {
    let total = 0;
    let highest = -1;
    for (const commit of commits) {
      total += commit.changes.length;
      for (const [u] of commit.changes) if (isUnitIndex(u) && u > highest) highest = u;
    }
    this.dense = highest < total + DENSE_SLACK;
    this.units = this.dense ? highest + 1 : 0;
    this.history = new Float64Array(this.units * HISTORY);
    this.first = new Uint8Array(this.units);
    this.length = new Uint8Array(this.units);
    this.tots = new Float64Array(this.units);
    this.rips = new Float64Array(this.units);
    this.entered = new Float64Array(this.units);
    this.touches = new Uint8Array(this.units);
  }

  at(k: number): Map<number, UnitState> {
    const end = clampPosition(k, this.commits.length);
    if (!this.dense) return unitStates(this.commits, end);
    if (end < this.end) this.restart();
    for (let a = this.end; a < end; a++) this.apply(this.commits[a]);
    this.end = end;
    return this.aliveMap(end);
  }

  private restart(): void {
    for (const array of [
      this.history,
      this.first,
      this.length,
      this.tots,
      this.rips,
      this.entered,
    ]) {
      array.fill(0);
    }
    this.entries = 0;
    this.end = 0;
  }

  private apply(commit: Commit): void {
    const rip = ripple(commit);
    for (const change of commit.changes) {
      const s = change[0];
      if (!isUnitIndex(s)) continue;
      const tot = change[3];
      if (!(tot > 0)) {
        this.entered[s] = 0;
        this.first[s] = 0;
        this.length[s] = 0;
        continue;
      }
      if (this.entered[s] === 0) this.entered[s] = ++this.entries;
      const changed = change[1] + change[2];
      if (changed > 0) {
        const l = this.length[s];
        this.history[s * HISTORY + ((this.first[s] + l) % HISTORY)] = change[2] / changed;
        if (l === HISTORY) this.first[s] = (this.first[s] + 1) % HISTORY;
        else this.length[s] = l + 1;
      }
      this.tots[s] = tot;
      this.rips[s] = rip;
    }
  }

  private aliveMap(end: number): Map<number, UnitState> {
    const touched: number[] = [];
    for (let a = Math.max(0, end - WINDOW); a < end; a++) {
      for (const [s] of this.commits[a].changes) {
        if (!isUnitIndex(s)) continue;
        if (this.touches[s]++ === 0) touched.push(s);
      }
    }
    const order: number[] = [];
    for (let s = 0; s < this.units; s++) if (this.entered[s] > 0) order.push(s);
    order.sort((x, y) => this.entered[x] - this.entered[y]);
    const alive = new Map<number, UnitState>();
    for (const s of order) {
      const turb = rework(this.history, s, this.first[s], this.length[s]);
      alive.set(s, { tot: this.tots[s], turb, rip: this.rips[s], rate: this.touches[s] / WINDOW });
    }
    for (const s of touched) this.touches[s] = 0;
    return alive;
  }
}

/** Per unit, the commit index of its first change that left lines; -1 when it never had one. */
export function firstTouches(commits: readonly Commit[], nUnits: number): number[] {
  const first = new Array<number>(nUnits).fill(-1);
  for (let t = 0; t < commits.length; t++) {
    for (const [u, tot] of commits[t].merged ?? NONE) {
      if (tot > 0 && u >= 0 && u < nUnits && first[u] === -1) first[u] = t;
    }
    for (const [u, , , tot] of commits[t].changes) {
      if (tot > 0 && u >= 0 && u < nUnits && first[u] === -1) first[u] = t;
    }
  }
  return first;
}

/** Angular length of a unit's tail, 0.6 rad when new to 2.6 rad at 128 commits old. */
export function tailLength(firstTouch: number, k: number): number {
  const age = Math.max(0, k - 1 - firstTouch);
  return TAIL_BASE + TAIL_SPAN * Math.min(1, Math.log2(1 + age) / TAIL_AGE_SCALE);
}

/** Share of what commit e added that commits before position k have rewritten, capped at 1. */
export function rewriteShare(
  correction: Partial<Pick<Correction, 'added_by_commit' | 'rewritten_by'>> | null | undefined,
  e: number,
  k: number,
): number {
  const added = correction?.added_by_commit;
  const rewritten = correction?.rewritten_by;
  if (!Array.isArray(added) || !Array.isArray(rewritten)) return 0;
  const a = added[e];
  if (typeof a !== 'number' || !(a > 0)) return 0;
  let sum = 0;
  for (const [j, n] of rewritten[e] ?? []) if (j < k) sum += n;
  return Math.min(1, sum / a);
}

// Used when an area the kinds are coloured by is missing or its colour is unreadable.
const DEFAULT_KIND_COLOURS: KindColours = {
  core: [58, 142, 160],
  docs: [201, 147, 46],
  tests: [90, 154, 92],
  tooling: [140, 111, 88],
};

function parseColour(color: unknown): Rgb | null {
  if (typeof color !== 'string') return null;
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color);
  if (!match) return null;
  return [parseInt(match[1], 16), parseInt(match[2], 16), parseInt(match[3], 16)];
}

/** Base colours of the commit kinds: core from the first area, the others by area name. */
export function kindColours(areas: readonly Area[]): KindColours {
  const named = (name: string) => parseColour(areas.find((area) => area.name === name)?.color);
  return {
    core: parseColour(areas[0]?.color) ?? DEFAULT_KIND_COLOURS.core,
    docs: named('docs') ?? DEFAULT_KIND_COLOURS.docs,
    tests: named('tests') ?? DEFAULT_KIND_COLOURS.tests,
    tooling: named('tooling') ?? DEFAULT_KIND_COLOURS.tooling,
  };
}

function isKind(kind: string): kind is keyof KindColours {
  return kind === 'core' || kind === 'docs' || kind === 'tests' || kind === 'tooling';
}

/** A commit's bead colour: its kind colour, greyed by its share of whitespace-only lines. */
export function beadColour(
  commit: Pick<Commit, 'kind' | 'cos' | 'add' | 'del'>,
  colours: KindColours,
): Rgb {
  const base = isKind(commit.kind) ? colours[commit.kind] : colours.tooling;
  const changed = commit.add + commit.del;
  const g = changed > 0 ? commit.cos / changed : 0;
  const t = Math.min(1, GREY_GAIN * g);
  return [0, 1, 2].map((c) => roundHalfUp(base[c] + (GREY[c] - base[c]) * t)) as Rgb;
}

/** Unit u's complexity at position k (read from commit k - 1, or commit 0 at k = 0). */
export function complexityAt(
  complexity: ComplexityTimeline,
  u: number,
  k: number,
): ComplexityFigures | null {
  const triple = complexity.tripleAt(u, Math.max(0, k - 1));
  return triple ? { max: triple[0], mean: triple[1], long: triple[2] } : null;
}

/**
 * One value per commit from running totals over the units that have a triple there: `value`
 * gets the number of triples, the sum of their means and the number over the limit.
 */
function perCommitSeries(
  complexity: ComplexityTimeline,
  value: (triples: number, means: number, overLimit: number) => number,
): (number | null)[] {
  const out = new Array<number | null>(complexity.length).fill(null);
  const current = new Map<number, Triple>();
  let triples = 0;
  let sum = 0;
  let over = 0;
  let at = 0;
  const settle = (until: number) => {
    for (; at < until; at++) out[at] = triples > 0 ? value(triples, sum, over) : null;
  };
  complexity.forEachChange((commit, u, triple) => {
    settle(commit);
    const old = current.get(u);
    if (old) {
      triples--;
      sum -= old[1];
      if (old[0] > COMPLEXITY_LIMIT) over--;
      current.delete(u);
    }
    if (triple) {
      triples++;
      sum += triple[1];
      if (triple[0] > COMPLEXITY_LIMIT) over++;
      current.set(u, triple);
    }
    // An empty set has an exact sum; this keeps float residue from outliving the triples.
    if (triples === 0) sum = 0;
  });
  settle(complexity.length);
  return out;
}

/** Per commit, the mean of the units' mean complexity; null where no unit has a triple. */
export function meanComplexitySeries(complexity: ComplexityTimeline): (number | null)[] {
  return perCommitSeries(complexity, (triples, means) => means / triples);
}

/** Per commit, the share of units whose most complex function is over the limit of 10. */
export function overLimitSeries(complexity: ComplexityTimeline): (number | null)[] {
  return perCommitSeries(complexity, (triples, _means, over) => over / triples);
}

function meanOfPresent(values: readonly (number | null)[]): number | null {
  const present = values.filter((value): value is number => value !== null);
  return present.length > 0 ? present.reduce((sum, v) => sum + v, 0) / present.length : null;
}

/** Mean complexity of the first fifth of the window against the last fifth. */
export function complexityTrend(complexity: ComplexityTimeline): ComplexityTrend | null {
  return seriesTrend(meanComplexitySeries(complexity));
}

/** The trend of a mean complexity series (or of its first stretch): last fifth against first. */
export function seriesTrend(series: readonly (number | null)[]): ComplexityTrend | null {
  const f = Math.max(1, roundHalfUp(series.length / 5));
  const from = meanOfPresent(series.slice(0, f));
  const to = meanOfPresent(series.slice(Math.max(0, series.length - f)));
  if (from === null || to === null || from === 0) return null;
  return { from, to, change: (to - from) / from };
}
