// Repairs of what a document from another producer (or a damaged one) may hold: every record
// the viewer draws from comes out with fields of the right type, so no reader meets a unit index
// past the units, a count that is not a number, or a timestamp that does not parse. Bad changes
// are dropped; a bad count that the changes determine is recounted from them; any other bad
// figure becomes absent (null, or the empty string for a timestamp) and is shown as such.
import type { Area, Change, Commit, Correction, MergedState, RewritePair, Unit } from './types.ts';

/** Larger line counts than this are not counts of a real file. */
const MAX_COUNT = 1e9;
const TIMESTAMP = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:\d{2})$/;
const HEX_COLOUR = /^#[0-9a-f]{6}$/i;
const FALLBACK_COLOUR = '#8c8c8c';
const FALLBACK_RADIUS = 100;

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A whole, non-negative, finite line or commit count. */
export function isCount(x: unknown): x is number {
  return typeof x === 'number' && Number.isInteger(x) && x >= 0 && x <= MAX_COUNT;
}

function finiteOr<T>(x: unknown, fallback: T): number | T {
  return typeof x === 'number' && Number.isFinite(x) ? x : fallback;
}

function stringOr(x: unknown, fallback: string): string {
  return typeof x === 'string' ? x : fallback;
}

/** A timestamp readers can cut and parse, or "" for one they cannot. */
export function readTimestamp(t: unknown): string {
  return typeof t === 'string' && TIMESTAMP.test(t) && !Number.isNaN(Date.parse(t)) ? t : '';
}

export function repairAreas(areas: readonly unknown[]): Area[] {
  const out: Area[] = [];
  for (const area of areas) {
    if (!isRecord(area) || typeof area.name !== 'string') continue;
    out.push({
      ...(area as unknown as Area),
      name: area.name,
      label: stringOr(area.label, area.name),
      color:
        typeof area.color === 'string' && HEX_COLOUR.test(area.color)
          ? area.color
          : FALLBACK_COLOUR,
      r: finiteOr(area.r, FALLBACK_RADIUS),
      jitter: finiteOr(area.jitter, 0),
    });
  }
  return out;
}

/** Units keep their positions (changes refer to them by index); a bad field is replaced. */
export function repairUnits(units: readonly unknown[], areas: readonly Area[]): Unit[] {
  const names = new Set(areas.map((area) => area.name));
  const fallbackArea = areas[0]?.name ?? '';
  return units.map((unit, u) => {
    const record = isRecord(unit) ? unit : {};
    const area =
      typeof record.area === 'string' && names.has(record.area) ? record.area : fallbackArea;
    return { ...record, id: stringOr(record.id, `unit ${u + 1}`), area };
  });
}

function isChange(change: unknown, unitCount: number): change is Change {
  if (!Array.isArray(change) || change.length < 4) return false;
  const u: unknown = change[0];
  return (
    isCount(u) && u < unitCount && isCount(change[1]) && isCount(change[2]) && isCount(change[3])
  );
}

function readChange(change: unknown, unitCount: number): Change | null {
  if (!isChange(change, unitCount)) return null;
  return [change[0], change[1], change[2], change[3]];
}

function isMergedState(entry: unknown, unitCount: number): entry is MergedState {
  return (
    Array.isArray(entry) &&
    entry.length === 2 &&
    isCount(entry[0]) &&
    entry[0] < unitCount &&
    isCount(entry[1])
  );
}

/** The readable entries of a commit's `merged`, or undefined when it has none. */
function readMerged(merged: unknown, unitCount: number): MergedState[] | undefined {
  if (!Array.isArray(merged)) return undefined;
  const out: MergedState[] = [];
  for (const entry of merged) {
    if (isMergedState(entry, unitCount)) out.push([entry[0], entry[1]]);
  }
  return out.length > 0 ? out : undefined;
}

function sumOf(changes: readonly Change[], at: 1 | 2): number {
  let sum = 0;
  for (const change of changes) sum += change[at];
  return sum;
}

/** Whether every field a reader takes from the commit already has its type: most do. */
function isSound(
  c: Record<string, unknown>,
  unitCount: number,
): c is Record<string, unknown> & Commit {
  if (!Array.isArray(c.changes)) return false;
  for (const change of c.changes) {
    if (!isChange(change, unitCount) || change.length !== 4) return false;
  }
  if (c.merged !== undefined) {
    if (!Array.isArray(c.merged)) return false;
    for (const entry of c.merged) if (!isMergedState(entry, unitCount)) return false;
  }
  return (
    typeof c.h === 'string' &&
    typeof c.t === 'string' &&
    readTimestamp(c.t) !== '' &&
    typeof c.s === 'string' &&
    typeof c.kind === 'string' &&
    [c.files, c.add, c.del, c.cos, c.hunks, c.young, c.msg].every(isCount) &&
    (c.tc === 0 || c.tc === 1) &&
    (c.gap === null || (typeof c.gap === 'number' && Number.isFinite(c.gap)))
  );
}

/** The commit with every field readable; a sound one is returned as it is, not copied. */
export function repairCommit(commit: unknown, unitCount: number): Commit {
  const c = isRecord(commit) ? commit : {};
  if (isSound(c, unitCount)) return c;
  const changes: Change[] = [];
  if (Array.isArray(c.changes)) {
    for (const change of c.changes) {
      const read = readChange(change, unitCount);
      if (read) changes.push(read);
    }
  }
  const files = isCount(c.files) ? c.files : changes.length;
  const merged = readMerged(c.merged, unitCount);
  return {
    ...c,
    h: stringOr(c.h, ''),
    t: readTimestamp(c.t),
    s: stringOr(c.s, ''),
    kind: stringOr(c.kind, 'tooling'),
    files,
    add: isCount(c.add) ? c.add : sumOf(changes, 1),
    del: isCount(c.del) ? c.del : sumOf(changes, 2),
    cos: isCount(c.cos) ? c.cos : 0,
    hunks: isCount(c.hunks) ? c.hunks : files,
    young: isCount(c.young) ? c.young : 0,
    tc: c.tc === 1 || c.tc === true ? 1 : 0,
    msg: isCount(c.msg) ? c.msg : 0,
    gap: finiteOr(c.gap, null),
    changes,
    merged,
  };
}

/** The 24 hour counts, a bad one read as 0. */
export function repairHours(hours: unknown): number[] {
  const list = Array.isArray(hours) ? hours : [];
  return Array.from({ length: 24 }, (_, n) => (isCount(list[n]) ? list[n] : 0));
}

function readPairs(pairs: unknown): RewritePair[] {
  if (!Array.isArray(pairs)) return [];
  const out: RewritePair[] = [];
  for (const pair of pairs) {
    if (Array.isArray(pair) && isCount(pair[0]) && isCount(pair[1])) out.push([pair[0], pair[1]]);
  }
  return out;
}

/** The two per-commit lists the beads read; the summary figures are left as they are. */
export function repairCorrection(correction: unknown): Correction {
  const c = isRecord(correction) ? correction : {};
  return {
    ...(c as unknown as Correction),
    added_by_commit: Array.isArray(c.added_by_commit)
      ? c.added_by_commit.map((n) => (isCount(n) ? n : 0))
      : [],
    rewritten_by: Array.isArray(c.rewritten_by) ? c.rewritten_by.map(readPairs) : [],
  };
}
