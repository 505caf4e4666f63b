// Values derived from a normalised document at a position k (commits applied, 0..N).
import type { ComplexityTimeline } from '../../document/complexity.ts';
import type {
  Area,
  Change,
  Commit,
  Correction,
  MergedState,
  Triple,
} from '../../document/types.ts';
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
 * Each slot's bookkeeping in flat typed arrays: the alive map is asked for once a frame while
 * playing, so nothing is allocated per unit until the map is built.
 */
interface UnitTables {
  /** Each slot's ring of HISTORY deletion shares, starting at first[s], length[s] long. */
  history: Float64Array;
  first: Uint8Array;
  length: Uint8Array;
  tots: Float64Array;
  rips: Float64Array;
  /** 0 = not alive; otherwise the order in which the unit last came alive. */
  entered: Float64Array;
  /** Changes of the slot in the window of commits before the position. */
  touches: Uint8Array;
  entries: number;
}

function unitTables(units: number): UnitTables {
  return {
    history: new Float64Array(units * HISTORY),
    first: new Uint8Array(units),
    length: new Uint8Array(units),
    tots: new Float64Array(units),
    rips: new Float64Array(units),
    entered: new Float64Array(units),
    touches: new Uint8Array(units),
    entries: 0,
  };
}

/** Whether slot s has lines after a length of tot: it comes alive, or leaves with its history. */
function arrive(t: UnitTables, s: number, tot: number): boolean {
  if (!(tot > 0)) {
    t.entered[s] = 0;
    t.first[s] = 0;
    t.length[s] = 0;
    return false;
  }
  if (t.entered[s] === 0) t.entered[s] = ++t.entries;
  return true;
}

/** A length a merge left: the unit keeps its history and its ripple. */
function applyLength(t: UnitTables, s: number, tot: number): void {
  if (arrive(t, s, tot)) t.tots[s] = tot;
}

function applyChange(t: UnitTables, s: number, change: Change, rip: number): void {
  const tot = change[3];
  if (!arrive(t, s, tot)) return;
  const changed = change[1] + change[2];
  if (changed > 0) {
    const l = t.length[s];
    t.history[s * HISTORY + ((t.first[s] + l) % HISTORY)] = change[2] / changed;
    if (l === HISTORY) t.first[s] = (t.first[s] + 1) % HISTORY;
    else t.length[s] = l + 1;
  }
  t.tots[s] = tot;
  t.rips[s] = rip;
}

/** The alive slots in the order they came alive, each under the unit `unitOf` gives. */
function aliveStates(
  t: UnitTables,
  units: number,
  unitOf: (s: number) => number,
): Map<number, UnitState> {
  const order: number[] = [];
  for (let s = 0; s < units; s++) if (t.entered[s] > 0) order.push(s);
  order.sort((x, y) => t.entered[x] - t.entered[y]);
  const alive = new Map<number, UnitState>();
  for (const s of order) {
    alive.set(unitOf(s), {
      tot: t.tots[s],
      turb: rework(t.history, s, t.first[s], t.length[s]),
      rip: t.rips[s],
      rate: t.touches[s] / WINDOW,
    });
  }
  return alive;
}

/** The number of entries (merges' lengths and changes) and the highest unit index among them. */
function indexExtent(commits: readonly Commit[], end: number): { total: number; highest: number } {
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
  return { total, highest };
}

/**
 * Where each entry's unit is kept. Slots are the unit indices themselves when these are dense
 * (as units are numbered by first appearance); otherwise, in a malformed document, units get
 * slots in the order met, so a stray huge index cannot blow up the arrays.
 */
interface SlotPlan {
  units: number;
  /** Per entry in walking order, its slot (-1 for a stray index); null when slots are dense. */
  slotOfEntry: Int32Array | null;
  unitOf: (s: number) => number;
}

function slotPlan(commits: readonly Commit[], end: number): SlotPlan {
  const { total, highest } = indexExtent(commits, end);
  if (highest < total + DENSE_SLACK)
    return { units: highest + 1, slotOfEntry: null, unitOf: (s) => s };
  const slotOfEntry = new Int32Array(total);
  const unitOfSlot: number[] = [];
  const slotOfUnit = new Map<number, number>();
  let at = 0;
  const place = (u: number) => {
    let slot = slotOfUnit.get(u);
    if (slot === undefined) {
      slot = isUnitIndex(u) ? unitOfSlot.push(u) - 1 : -1;
      slotOfUnit.set(u, slot);
    }
    slotOfEntry[at++] = slot;
  };
  for (let a = 0; a < end; a++) {
    const { changes, merged = NONE } = commits[a];
    for (const [u] of merged) place(u);
    for (const [u] of changes) place(u);
  }
  return { units: unitOfSlot.length, slotOfEntry, unitOf: (s) => unitOfSlot[s] };
}

/**
 * The alive map at position k: every unit whose latest change before k left lines, in the
 * order units came alive (a unit re-created after deletion goes to the end). What merges left
 * (`merged`) is applied before each commit's own changes, and counts as an entry like a change
 * for the slots.
 */
export function unitStates(commits: readonly Commit[], k: number): Map<number, UnitState> {
  const end = clampPosition(k, commits.length);
  const plan = slotPlan(commits, end);
  const { slotOfEntry } = plan;
  const t = unitTables(plan.units);
  const windowStart = end - WINDOW;
  let at = 0;
  for (let a = 0; a < end; a++) {
    const commit = commits[a];
    const rip = ripple(commit);
    const { changes, merged = NONE } = commit;
    for (let c = 0; c < merged.length; c++, at++) {
      const u = merged[c][0];
      const s = slotOfEntry ? slotOfEntry[at] : isUnitIndex(u) ? u : -1;
      if (s >= 0) applyLength(t, s, merged[c][1]);
    }
    for (let c = 0; c < changes.length; c++, at++) {
      const u = changes[c][0];
      const s = slotOfEntry ? slotOfEntry[at] : isUnitIndex(u) ? u : -1;
      if (s < 0) continue;
      if (a >= windowStart) t.touches[s]++;
      applyChange(t, s, changes[c], rip);
    }
  }
  return aliveStates(t, plan.units, plan.unitOf);
}

/**
 * The alive map at position after position, as `unitStates` gives it, applying only the commits
 * between the last position asked for and the next. Playback asks once a frame for a position a
 * few commits on, and a walk from the first commit would cost the whole history every frame; a
 * step back starts again from the first commit. A document whose unit indices run far past its
 * entries (a malformed one) is walked from the start each time, as `unitStates` does.
 */
export class UnitStateWalker {
  private readonly units: number;
  private readonly dense: boolean;
  private tables: UnitTables;
  private end = 0;

  constructor(private readonly commits: readonly Commit[]) {
    const { total, highest } = indexExtent(commits, commits.length);
    this.dense = highest < total + DENSE_SLACK;
    this.units = this.dense ? highest + 1 : 0;
    this.tables = unitTables(this.units);
  }

  at(k: number): Map<number, UnitState> {
    const end = clampPosition(k, this.commits.length);
    if (!this.dense) return unitStates(this.commits, end);
    if (end < this.end) {
      this.tables = unitTables(this.units);
      this.end = 0;
    }
    for (let a = this.end; a < end; a++) this.apply(this.commits[a]);
    this.end = end;
    return this.aliveMap(end);
  }

  private apply(commit: Commit): void {
    const t = this.tables;
    const rip = ripple(commit);
    for (const [u, tot] of commit.merged ?? NONE) if (isUnitIndex(u)) applyLength(t, u, tot);
    for (const change of commit.changes) {
      if (isUnitIndex(change[0])) applyChange(t, change[0], change, rip);
    }
  }

  /** The touches are counted over the window for this map only, then cleared again. */
  private aliveMap(end: number): Map<number, UnitState> {
    const { touches } = this.tables;
    const touched: number[] = [];
    for (let a = Math.max(0, end - WINDOW); a < end; a++) {
      for (const [s] of this.commits[a].changes) {
        if (!isUnitIndex(s)) continue;
        if (touches[s]++ === 0) touched.push(s);
      }
    }
    const alive = aliveStates(this.tables, this.units, (s) => s);
    for (const s of touched) touches[s] = 0;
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
