// The Compare tab: channels of any number of measurements read against the range of the
// human-written controls. The page build keeps the corpus side as a comparison record; the page
// adds the open measurement (and a second one) as columns of their own.
import { rangeOf } from './record.ts';
import { controlsWindow } from './window.ts';
import { figure, record } from '../figures.ts';
import { count, percent, plain, wholeLines, type Range } from '../format.ts';

type Block = 'signature' | 'correction' | 'quality';
export type RowFormat = 'plain' | 'percent' | 'lines';

export interface CompareRowSpec {
  /** "block.field", the key of the row in the comparison record. */
  key: string;
  label: string;
  channel: string;
  format: RowFormat;
}

const spec = (label: string, channel: string, block: Block, field: string, format: RowFormat) => ({
  key: `${block}.${field}`,
  label,
  channel,
  format,
});

export const COMPARE_ROWS: readonly CompareRowSpec[] = [
  spec('Median lines per commit', 'bead height', 'signature', 'size_median', 'plain'),
  spec('Median files per commit', 'bead width', 'signature', 'files_median', 'plain'),
  spec(
    'Commits touching code and tests together',
    'no channel',
    'signature',
    'tests_with_code',
    'percent',
  ),
  spec(
    'Units untouched in the last 20 commits',
    'orbital speed',
    'signature',
    'dormant_share',
    'percent',
  ),
  spec('Lines later rewritten', 'no channel', 'correction', 'rewrite_rate', 'percent'),
  spec(
    'Peak cyclomatic complexity',
    'paths through the most complex function; knot hue',
    'quality',
    'cc_max',
    'plain',
  ),
  spec('Median lines per file', 'no channel', 'quality', 'file_lines_median', 'lines'),
  spec('Commits with a message body', 'no channel', 'signature', 'body_share', 'percent'),
  spec('Lines changed in whitespace only', 'bead grey', 'signature', 'cosmetic', 'percent'),
  spec(
    'Commits under 10 min after the last',
    'axial spacing',
    'signature',
    'gap_under10',
    'percent',
  ),
  spec('Deletions against young units', 'wave amplitude', 'signature', 'young_churn', 'percent'),
  spec('Median cyclomatic complexity', 'knot hue', 'quality', 'cc_median', 'plain'),
  spec('On weekends', 'outer ring', 'signature', 'weekend', 'percent'),
  spec(
    'Spread across the day',
    'outer ring; 1 = evenly over 24 h',
    'signature',
    'hour_entropy',
    'plain',
  ),
];

// Line figures (a median may land between two files) read in whole lines, as in the Code tab.
const FORMATS: Record<RowFormat, (n: number) => string> = { plain, percent, lines: wholeLines };

/** One measurement's exact values of the rows, by row key; null where it has none. */
export type RowValues = Record<string, number | null>;

export interface Column {
  name: string;
  values: RowValues;
  /** Commits in the measurement, or null when it cannot say. */
  commits: number | null;
}

/** The corpus side of the table, written by the page build and the same on every page. */
export interface ComparisonRecord {
  /** The agentic sample, which stays a column on every page. */
  agentic: Column | null;
  /** The controls' short names. */
  names: string[];
  /** Per row key, the lowest and highest of the controls' values. */
  controls: Record<string, Range>;
  /** The commits every control covers: the fewest any of them has. */
  commits?: number;
}

/** A document's column: its values and its length. */
export function columnOf(name: string, doc: unknown): Column {
  const commits = record(doc).commits;
  return { name, values: rowValues(doc), commits: Array.isArray(commits) ? commits.length : null };
}

/** The values of the rows in a document; anything malformed reads as no value. */
export function rowValues(doc: unknown): RowValues {
  const d = record(doc);
  const out: RowValues = {};
  for (const row of COMPARE_ROWS) {
    const [block, field] = row.key.split('.');
    out[row.key] = figure(record(d[block])[field]);
  }
  return out;
}

function spanOf(values: readonly (number | null)[]): Range | null {
  const present = values.filter((v): v is number => v !== null);
  return present.length ? [Math.min(...present), Math.max(...present)] : null;
}

export function comparisonRecord(
  agentic: Column | null,
  controls: readonly Column[],
): ComparisonRecord {
  const ranges: Record<string, Range> = {};
  for (const row of COMPARE_ROWS) {
    const span = spanOf(controls.map((c) => c.values[row.key] ?? null));
    if (span) ranges[row.key] = span;
  }
  const lengths = controls.map((c) => c.commits).filter((n): n is number => n !== null && n > 0);
  const out: ComparisonRecord = { agentic, names: controls.map((c) => c.name), controls: ranges };
  if (lengths.length) out.commits = Math.min(...lengths);
  return out;
}

const isCount = (n: number | null): n is number => n !== null && Number.isInteger(n) && n > 0;

function parseColumn(value: unknown): Column | null {
  const c = record(value);
  if (typeof c.name !== 'string') return null;
  const values = record(c.values);
  const out: RowValues = {};
  for (const row of COMPARE_ROWS) out[row.key] = figure(values[row.key]);
  const commits = figure(c.commits);
  return { name: c.name, values: out, commits: isCount(commits) ? commits : null };
}

/** The record as a page reads it from its attribute; anything malformed is dropped, not thrown. */
export function parseComparison(text: string | null | undefined): ComparisonRecord | null {
  let value: unknown;
  try {
    value = JSON.parse(text ?? '');
  } catch {
    return null;
  }
  const raw = record(value);
  const controls: Record<string, Range> = {};
  for (const row of COMPARE_ROWS) {
    const span = rangeOf(record(raw.controls)[row.key]);
    if (span) controls[row.key] = span;
  }
  const names = Array.isArray(raw.names)
    ? raw.names.filter((n): n is string => typeof n === 'string')
    : [];
  const out: ComparisonRecord = { agentic: parseColumn(raw.agentic), names, controls };
  const commits = figure(raw.commits);
  if (isCount(commits)) out.commits = commits;
  return out;
}

export type Mark =
  { text: '↑'; title: 'above every control' } | { text: '↓'; title: 'below every control' };

/** The mark by the exact values: outside every control, never on a tie with its extreme. */
export function markOf(a: number, lo: number, hi: number): Mark | null {
  if (a > hi) return { text: '↑', title: 'above every control' };
  if (a < lo) return { text: '↓', title: 'below every control' };
  return null;
}

export interface CompareCell {
  value: string;
  mark: Mark | null;
}

export interface CompareLine {
  key: string;
  label: string;
  channel: string;
  cells: CompareCell[];
  controls: string;
  /** Any of the row's values lies outside the controls. */
  marked: boolean;
}

export interface CompareTable {
  /** "Channel", one name per column, "human controls". */
  header: string[];
  lines: CompareLine[];
  smallPrint: string;
}

function line(
  row: CompareRowSpec,
  columns: readonly Column[],
  judged: readonly boolean[],
  span: Range | null,
): CompareLine {
  const format = FORMATS[row.format];
  const cells = columns.map((column, i) => {
    const v = column.values[row.key] ?? null;
    return {
      value: v === null ? '—' : format(v),
      mark: !judged[i] || v === null || span === null ? null : markOf(v, span[0], span[1]),
    };
  });
  return {
    key: row.key,
    label: row.label,
    channel: row.channel,
    cells,
    controls: span ? `${format(span[0])} – ${format(span[1])}` : '—',
    marked: cells.some((c) => c.mark !== null),
  };
}

const NUMBER_WORDS = ['no', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine'];
const inWords = (n: number) => NUMBER_WORDS[n] ?? count(n);

/**
 * A history longer than the controls has whole-history figures no control has: its column is
 * not marked at all. A column that cannot say its length is read as it stands.
 */
function windowOf(ref: ComparisonRecord, column: Column) {
  return column.commits === null ? null : controlsWindow(column.commits, { commits: ref.commits });
}

/** What the marks of one column say, from the rows the table shows. */
function columnReading(
  ref: ComparisonRecord,
  column: Column,
  lines: readonly CompareLine[],
  at: number,
  alone: boolean,
): string {
  const w = windowOf(ref, column);
  if (w?.cut) {
    return `${column.name} has ${count(w.total)} commits and the controls cover their first ${count(w.judged)}, so its whole-history figures are not marked against them.`;
  }
  const of = alone ? '' : ` of ${column.name}`;
  const shown = lines.filter((l) => l.cells[at].value !== '—');
  const inside = shown.filter((l) => l.cells[at].mark === null);
  if (inside.length === shown.length) return `No row${of} falls outside the controls’ range.`;
  if (inside.length === 0) return `Every row${of} falls outside the controls’ range.`;
  const listed = inside.map((l) => l.label.toLowerCase()).join(', ');
  return `Inside the controls’ range${alone ? '' : ` for ${column.name}`}: ${listed}.`;
}

function smallPrintOf(ref: ComparisonRecord, columns: readonly Column[], lines: CompareLine[]) {
  const n = ref.names.length;
  const all =
    n === 1 ? 'the one control' : n === 2 ? 'both controls' : `all ${inWords(n)} controls`;
  const alone = columns.length === 1;
  const who = alone && columns[0] === ref.agentic ? 'the agentic value' : 'a value';
  return [
    `A row is marked when ${who} falls outside the range of ${all}: ↑ above the highest, ↓ below the lowest. Being outside is a difference, not a verdict, so the mark has no colour.`,
    ...(lines.some((l) => l.marked)
      ? [
          'The marks use exact values and the table shows them rounded, so a marked row can look level with the controls.',
        ]
      : []),
    ...columns.map((c, i) => columnReading(ref, c, lines, i, alone)),
    'Computed here from the same documents the viewer reads.',
  ].join(' ');
}

/**
 * The table for the given columns, in order; the caller decides which columns the page shows.
 * Without controls there is nothing to read against, and no table.
 */
export function compareTable(
  ref: ComparisonRecord,
  columns: readonly Column[],
): CompareTable | null {
  if (ref.names.length === 0 || columns.length === 0) return null;
  const judged = columns.map((c) => !windowOf(ref, c)?.cut);
  const lines = COMPARE_ROWS.map((row) =>
    line(row, columns, judged, ref.controls[row.key] ?? null),
  );
  return {
    header: ['Channel', ...columns.map((c) => c.name), 'human controls'],
    lines,
    smallPrint: smallPrintOf(ref, columns, lines),
  };
}

/**
 * The columns a page shows: the open measurement (unless it is the agentic sample itself), a
 * second one chosen to read against it, and the agentic sample, which stays on every page.
 */
export function pageColumns(ref: ComparisonRecord, open: Column | null, second: Column | null) {
  const same = (a: Column | null, b: Column | null) =>
    a !== null && b !== null && a.name === b.name && sameValues(a.values, b.values);
  const columns: Column[] = [];
  if (open && !same(open, ref.agentic)) columns.push(open);
  if (second && !same(second, open) && !same(second, ref.agentic)) columns.push(second);
  if (ref.agentic) columns.push(ref.agentic);
  return columns;
}

function sameValues(a: RowValues, b: RowValues): boolean {
  return COMPARE_ROWS.every((row) => (a[row.key] ?? null) === (b[row.key] ?? null));
}

/** The table as plain rows, for copying and saving: marks become "↑"/"↓" after the value. */
export function compareRows(table: CompareTable): string[][] {
  return [
    table.header,
    ...table.lines.map((l) => [
      l.label,
      ...l.cells.map((c) => (c.mark ? `${c.value} ${c.mark.text}` : c.value)),
      l.controls,
    ]),
  ];
}
