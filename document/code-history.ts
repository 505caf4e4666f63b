// Expanding a unit's code history: every snapshot with its whole text and per-line origin.
import type {
  CodeHistory,
  EditEntry,
  ExpandedHistory,
  ExpandedSnapshot,
  OriginRun,
  Snapshot,
} from './types.ts';

export type {
  CodeHistory,
  EditEntry,
  EditSnapshot,
  ExpandedHistory,
  ExpandedSnapshot,
  FullTextSnapshot,
  FunctionSpan,
  GoneSnapshot,
  OriginRun,
  RemovedGroup,
  SkippedSnapshot,
  Snapshot,
} from './types.ts';

// Spreading more lines than this into splice's arguments can overflow the call stack.
const SPLICE_ARGUMENTS = 10_000;

function applyEdits(previous: readonly string[], edits: readonly EditEntry[]): string[] {
  let text = previous.slice();
  // From the last entry backwards, so the earlier entries' positions stay valid.
  for (let i = edits.length - 1; i >= 0; i--) {
    const [start, end, replacement] = edits[i];
    if (replacement.length <= SPLICE_ARGUMENTS) text.splice(start, end - start, ...replacement);
    else text = text.slice(0, start).concat(replacement, text.slice(Math.max(start, end)));
  }
  return text;
}

function expandOrigin(runs: readonly OriginRun[]): number[] {
  const origin: number[] = [];
  for (const [commit, count] of runs) {
    for (let n = 0; n < count; n++) origin.push(commit);
  }
  return origin;
}

function textOf(snap: Snapshot, previous: string[] | undefined): string[] | undefined {
  if ('gone' in snap || 'skipped' in snap) return undefined;
  if ('lines' in snap) return snap.lines;
  if ('edit' in snap && previous) return applyEdits(previous, snap.edit);
  return undefined;
}

/**
 * Turns every snapshot into a full-text one. A snapshot without text (gone, skipped, or an edit
 * with nothing to apply to) carries no `lines`, and the next snapshot starts from no text.
 * Throws a TypeError when the value is not shaped like a code history.
 */
export function expandHistory(history: CodeHistory): ExpandedHistory {
  if (typeof history !== 'object' || history === null || !Array.isArray(history.snaps)) {
    throw new TypeError('not a code history');
  }
  let previous: string[] | undefined;
  const snaps = history.snaps.map((snap): ExpandedSnapshot => {
    if (typeof snap !== 'object' || snap === null) throw new TypeError('not a code history');
    const lines = textOf(snap, previous);
    previous = lines;
    const expanded: Record<string, unknown> = { ...snap };
    delete expanded.edit;
    delete expanded.lines;
    delete expanded.origin;
    if (lines) expanded.lines = lines;
    if ('origin' in snap && Array.isArray(snap.origin)) expanded.origin = expandOrigin(snap.origin);
    return expanded as unknown as ExpandedSnapshot;
  });
  return { path: history.path, snaps };
}
