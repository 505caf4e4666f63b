// The Code tab's judged rows of two measurements side by side, each against the controls as the
// Code tab judges it (same rows, same levels, same windows).
import type { CodeSection } from '../code-tab/tab.ts';
import { PILL, type Level } from '../code-tab/levels.ts';

export interface JudgedCell {
  value: string;
  level: Level | null;
}

export interface JudgedLine {
  label: string;
  cells: (JudgedCell | null)[];
}

export interface JudgedSide {
  header: string[];
  lines: JudgedLine[];
}

function judgedOf(sections: readonly CodeSection[]): Map<string, JudgedCell> {
  const out = new Map<string, JudgedCell>();
  for (const section of sections) {
    for (const row of section.rows) {
      if (row.kind === 'judged') out.set(row.label, { value: row.value, level: row.level });
    }
  }
  return out;
}

/** One line per judged row any of the measurements has, in the order they first appear. */
export function judgedSide(
  columns: readonly { name: string; sections: readonly CodeSection[] }[],
): JudgedSide {
  const maps = columns.map((c) => judgedOf(c.sections));
  const labels = [...new Set(maps.flatMap((m) => [...m.keys()]))];
  return {
    header: ['Judged row', ...columns.map((c) => c.name)],
    lines: labels.map((label) => ({ label, cells: maps.map((m) => m.get(label) ?? null) })),
  };
}

/** Plain rows for copying and saving: each value followed by its level's pill text. */
export function judgedRows(side: JudgedSide): string[][] {
  const text = (cell: JudgedCell | null) =>
    cell === null ? '—' : cell.level ? `${cell.value} (${PILL[cell.level]})` : cell.value;
  return [side.header, ...side.lines.map((l) => [l.label, ...l.cells.map(text)])];
}
