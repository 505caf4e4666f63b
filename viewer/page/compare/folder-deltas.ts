// Two measurements of one repository at different times: which folders grew and which were
// reworked in the commits the later one has beyond the earlier. Shown only when the earlier
// history is the start of the later one (same repository, same commit where the earlier ends).
import type { NormalisedMeasurement } from '../../../document/types.ts';
import { count } from '../../lib/format.ts';

export interface FolderDelta {
  folder: string;
  before: number;
  after: number;
  added: number;
  deleted: number;
}

export interface FolderDeltas {
  /** Commits the later measurement has beyond the earlier one. */
  commits: number;
  earlier: NormalisedMeasurement;
  later: NormalisedMeasurement;
  rows: FolderDelta[];
}

/** At most this many folders, the most changed first. */
export const MOST_FOLDERS = 15;
const TOP = '(top level)';

/** A unit's folder: its path up to two levels, "(top level)" for a file at the root. */
export function folderOf(id: string): string {
  const parts = id.split('/').slice(0, -1);
  return parts.length ? parts.slice(0, 2).join('/') : TOP;
}

function linesAt(doc: NormalisedMeasurement, k: number): Map<number, number> {
  const lines = new Map<number, number>();
  for (const commit of doc.commits.slice(0, k)) {
    for (const [u, , , after] of commit.changes) lines.set(u, after);
  }
  return lines;
}

function isStartOf(earlier: NormalisedMeasurement, later: NormalisedMeasurement): boolean {
  const n = earlier.commits.length;
  return (
    earlier.repo === later.repo &&
    n < later.commits.length &&
    earlier.commits.every((c, i) => c.h === later.commits[i].h)
  );
}

/** The deltas of two measurements, in either order, or null when one does not continue the other. */
export function folderDeltas(
  a: NormalisedMeasurement,
  b: NormalisedMeasurement,
): FolderDeltas | null {
  const [earlier, later] = a.commits.length <= b.commits.length ? [a, b] : [b, a];
  if (!isStartOf(earlier, later)) return null;
  const k = earlier.commits.length;
  // Both read from the later document, whose units hold the earlier's and the new ones.
  const before = linesAt(later, k);
  const after = linesAt(later, later.commits.length);
  const byFolder = new Map<string, FolderDelta>();
  const row = (u: number) => {
    const folder = folderOf(later.units[u]?.id ?? '');
    let r = byFolder.get(folder);
    if (!r) byFolder.set(folder, (r = { folder, before: 0, after: 0, added: 0, deleted: 0 }));
    return r;
  };
  for (const [u, n] of before) row(u).before += n;
  for (const [u, n] of after) row(u).after += n;
  for (const commit of later.commits.slice(k)) {
    for (const [u, added, deleted] of commit.changes) {
      row(u).added += added;
      row(u).deleted += deleted;
    }
  }
  const rows = [...byFolder.values()]
    .filter((r) => r.added + r.deleted > 0)
    .sort((x, y) => y.added + y.deleted - (x.added + x.deleted) || (x.folder < y.folder ? -1 : 1))
    .slice(0, MOST_FOLDERS);
  return { commits: later.commits.length - k, earlier, later, rows };
}

const signed = (n: number) => (n > 0 ? `+${count(n)}` : n < 0 ? `-${count(-n)}` : '0');

/** Plain rows for the table, copying and saving. */
export function folderDeltaRows(d: FolderDeltas): string[][] {
  return [
    ['Folder', 'Lines before', 'Lines after', 'Change', 'Added', 'Deleted'],
    ...d.rows.map((r) => [
      r.folder,
      count(r.before),
      count(r.after),
      signed(r.after - r.before),
      count(r.added),
      count(r.deleted),
    ]),
  ];
}
