// The Compare tab's table and the Code tab's controls record, both read from the agentic sample
// and the human controls, the same on every page.
import { normalise } from '../../document/measurement.ts';
import { controlsRecord, type ControlsRecord } from '../../viewer/page/controls.ts';
import { controlsWindow, type ControlsWindow } from '../../viewer/page/controls-window.ts';
import { figure, record } from '../../viewer/page/figures.ts';
import { count, percent, plain, shortName } from '../../viewer/page/format.ts';
import type { Sample } from './corpus-files.ts';
import { escapeHtml } from './html.ts';

type Block = 'signature' | 'correction' | 'quality';

interface ComparisonRow {
  label: string;
  channel: string;
  block: Block;
  field: string;
  format: (n: number) => string;
}

const row = (
  label: string,
  channel: string,
  block: Block,
  field: string,
  format: (n: number) => string,
): ComparisonRow => ({ label, channel, block, field, format });

const ROWS: ComparisonRow[] = [
  row('Median lines per commit', 'bead height', 'signature', 'size_median', plain),
  row('Median files per commit', 'bead width', 'signature', 'files_median', plain),
  row(
    'Commits touching code and tests together',
    'no channel',
    'signature',
    'tests_with_code',
    percent,
  ),
  row(
    'Units untouched in the last 20 commits',
    'orbital speed',
    'signature',
    'dormant_share',
    percent,
  ),
  row('Lines later rewritten', 'no channel', 'correction', 'rewrite_rate', percent),
  row(
    'Peak cyclomatic complexity',
    'paths through the most complex function; knot hue',
    'quality',
    'cc_max',
    plain,
  ),
  row('Median lines per file', 'no channel', 'quality', 'file_lines_median', plain),
  row('Commits with a message body', 'no channel', 'signature', 'body_share', percent),
  row('Lines changed in whitespace only', 'bead grey', 'signature', 'cosmetic', percent),
  row('Commits under 10 min after the last', 'axial spacing', 'signature', 'gap_under10', percent),
  row('Deletions against young units', 'wave amplitude', 'signature', 'young_churn', percent),
  row('Median cyclomatic complexity', 'knot hue', 'quality', 'cc_median', plain),
  row('On weekends', 'outer ring', 'signature', 'weekend', percent),
  row(
    'Spread across the day',
    'outer ring; 1 = evenly over 24 h',
    'signature',
    'hour_entropy',
    plain,
  ),
];

export type Mark =
  { text: '↑'; title: 'above every control' } | { text: '↓'; title: 'below every control' };

/** The mark by the exact values: outside every control, never on a tie with its extreme. */
export function markOf(a: number, lo: number, hi: number): Mark | null {
  if (a > hi) return { text: '↑', title: 'above every control' };
  if (a < lo) return { text: '↓', title: 'below every control' };
  return null;
}

export interface ComparisonLine {
  label: string;
  channel: string;
  value: string;
  controls: string;
  mark: Mark | null;
}

type Doc = Sample['doc'];

function valueOf(doc: Doc, row: ComparisonRow): number | null {
  return figure(record(record(doc)[row.block])[row.field]);
}

const commitsOf = (doc: Doc): number | null =>
  Array.isArray(record(doc).commits) ? (record(doc).commits as unknown[]).length : null;

/**
 * How far the agentic document can be read against the controls. A document that runs past the
 * commits every control covers has whole-history figures no control has, so none is marked.
 */
function windowOf(agentic: Doc, controls: readonly Doc[]): ControlsWindow | null {
  const total = commitsOf(agentic);
  const lengths = controls.map(commitsOf).filter((n): n is number => n !== null && n > 0);
  if (total === null || lengths.length === 0) return null;
  return controlsWindow(total, { commits: Math.min(...lengths) });
}

export function comparisonLines(agentic: Doc, controls: readonly Doc[]): ComparisonLine[] {
  const judged = !windowOf(agentic, controls)?.cut;
  return ROWS.map((row) => {
    const a = valueOf(agentic, row);
    const values = controls.map((c) => valueOf(c, row)).filter((v): v is number => v !== null);
    const lo = values.length ? Math.min(...values) : null;
    const hi = values.length ? Math.max(...values) : null;
    return {
      label: row.label,
      channel: row.channel,
      value: a === null ? '—' : row.format(a),
      controls: lo === null || hi === null ? '—' : `${row.format(lo)} – ${row.format(hi)}`,
      mark: !judged || a === null || lo === null || hi === null ? null : markOf(a, lo, hi),
    };
  });
}

function lineHtml(line: ComparisonLine): string {
  const mark = line.mark
    ? `<span class="mark" title="${line.mark.title}">${line.mark.text}</span>`
    : '';
  return (
    `<tr${line.mark ? ' class="sep"' : ''}>` +
    `<td>${escapeHtml(line.label)}<small>${escapeHtml(line.channel)}</small></td>` +
    `<td>${escapeHtml(line.value)}${mark}</td>` +
    `<td>${escapeHtml(line.controls)}</td></tr>`
  );
}

const NUMBER_WORDS = ['no', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine'];
const inWords = (n: number) => NUMBER_WORDS[n] ?? count(n);

/** The small print under the table, written from the marks the table shows. */
export function smallPrint(
  lines: readonly ComparisonLine[],
  name: string,
  controls: number,
  w: ControlsWindow | null,
): string {
  const all =
    controls === 1
      ? 'the one control'
      : controls === 2
        ? 'both controls'
        : `all ${inWords(controls)} controls`;
  const parts = [
    `A row is marked when the agentic value falls outside the range of ${all}: ↑ above the highest, ↓ below the lowest. Being outside is a difference, not a verdict, so the mark has no colour.`,
  ];
  const unmarked = lines.filter((l) => !l.mark && l.value !== '—').map((l) => l.label);
  if (w?.cut) {
    parts.push(
      `${name} has ${count(w.total)} commits and the controls cover their first ${count(w.judged)}, so its whole-history figures are not marked against them.`,
    );
  } else if (lines.some((l) => l.mark)) {
    parts.push(
      'The marks use exact values and the table shows them rounded, so a marked row can look level with the controls.',
      unmarked.length
        ? `Inside the controls’ range: ${unmarked.map((l) => l.toLowerCase()).join(', ')}.`
        : 'Every row falls outside the controls’ range.',
    );
  } else {
    parts.push('No row falls outside the controls’ range.');
  }
  parts.push('Computed here from the same documents the viewer reads.');
  return parts.join(' ');
}

const controlsOf = (samples: readonly Sample[]) => samples.filter((s) => s.producer === 'human');

/** The Compare tab: the table and its small print; empty without an agentic sample or controls. */
export function compareHtml(samples: readonly Sample[]): string {
  const agentic = samples.find((s) => s.producer === 'agentic');
  const controls = controlsOf(samples);
  if (!agentic || controls.length === 0) return '';
  const docs = controls.map((c) => c.doc);
  const lines = comparisonLines(agentic.doc, docs);
  const name = shortName(agentic.doc.repo);
  const print = smallPrint(lines, name, controls.length, windowOf(agentic.doc, docs));
  return (
    '<table class="cmp"><thead><tr><th>Channel</th>' +
    `<th>${escapeHtml(shortName(agentic.doc.repo))}</th><th>human controls</th></tr></thead>` +
    `<tbody>${lines.map(lineHtml).join('')}</tbody></table>` +
    `<p class="small">${escapeHtml(print)}</p>`
  );
}

/** The Code tab's controls record from the human-control documents. */
export function controlsOfCorpus(samples: readonly Sample[]): ControlsRecord {
  return controlsRecord(
    controlsOf(samples).map((s) => ({
      name: shortName(s.doc.repo),
      quality: s.doc.quality,
      complexity: normalise(s.doc).complexity,
    })),
  );
}
