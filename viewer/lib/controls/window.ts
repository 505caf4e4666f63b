// How much of a document can be judged against the controls. The controls are each project's
// first stretch of history (172 commits in the shipped corpus), so a longer document is judged
// over its own first stretch of the same length: a start read against other starts. Past the
// controls' end no control has a figure, and nothing there is judged. A document no longer
// than the controls is judged over its whole length.
//
// Every reader that sets a figure of a document against the controls (the Code tab, the Compare
// table, a summary outside the page) takes its window from here, so they agree.
import type { ControlsRecord } from './record.ts';
import { count } from '../format.ts';
import type { Range } from '../format.ts';

export interface ControlsWindow {
  /** Commits in the document. */
  total: number;
  /** Commits the controls cover, or null when the record cannot say. */
  covered: number | null;
  /** The document's first `judged` commits are the ones judged against the controls. */
  judged: number;
  /** Whether the document runs past the controls' end. */
  cut: boolean;
}

/** The commits the controls cover: the record's own count, else the length of its band. */
export function controlsCommits(ctl: ControlsRecord): number | null {
  if (ctl.commits !== undefined) return ctl.commits;
  return ctl.overBand && ctl.overBand.length > 0 ? ctl.overBand.length : null;
}

export function controlsWindow(total: number, ctl: ControlsRecord): ControlsWindow {
  const covered = controlsCommits(ctl);
  const judged = covered === null ? total : Math.min(total, covered);
  return { total, covered, judged, cut: judged < total };
}

/** The first `judged` entries of a per-commit series. */
export function inWindow<T>(series: readonly T[], w: ControlsWindow): T[] {
  return series.slice(0, w.judged);
}

/**
 * The controls' range at commit index i, or null where no control has a figure: past the
 * controls' end ("controls —", not judged) or at a commit none of them had parsed.
 */
export function bandAt(ctl: ControlsRecord, i: number): Range | null {
  return ctl.overBand?.[i] ?? null;
}

/** "the first 172 commits", as the texts of a cut document name its window. */
export function windowName(w: ControlsWindow): string {
  return `the first ${count(w.judged)} commits`;
}

/** The note that says which commits are judged and why; null when the whole document is. */
export function windowNote(w: ControlsWindow): string | null {
  if (!w.cut) return null;
  const judged = count(w.judged);
  return (
    `This history has ${count(w.total)} commits and the controls cover their first ${judged}, ` +
    `so the trend is read over ${windowName(w)} here too: a project’s start against other ` +
    `projects’ starts. Figures past commit ${judged} have no control to be read against and ` +
    'read “controls —”.'
  );
}
