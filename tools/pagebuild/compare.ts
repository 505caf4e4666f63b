// The Compare tab's table and the Code tab's controls record, both read from the agentic sample
// and the human controls, the same on every page.
import { normalise } from '../../document/measurement.ts';
import { controlsRecord, type ControlsRecord } from '../../viewer/page/controls.ts';
import { figure, record } from '../../viewer/page/figures.ts';
import { percent, plain, shortName } from '../../viewer/page/format.ts';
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

export const SMALL_PRINT =
  'A row is marked when the agentic value falls outside the range of all four controls: ↑ above the highest, ↓ below the lowest. Being outside is a difference, not a verdict, so the mark has no colour. The marks use exact values and the table shows them rounded, so a marked row can look level with the controls. The unmarked rows are a result too: they rule out rhythm and young-code rework, which are signals an unvalidated model would have claimed. Computed here from the same documents the viewer reads.';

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

export function comparisonLines(agentic: Doc, controls: readonly Doc[]): ComparisonLine[] {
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
      mark: a === null || lo === null || hi === null ? null : markOf(a, lo, hi),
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

const controlsOf = (samples: readonly Sample[]) => samples.filter((s) => s.producer === 'human');

/** The Compare tab: the table and its small print; empty without an agentic sample or controls. */
export function compareHtml(samples: readonly Sample[]): string {
  const agentic = samples.find((s) => s.producer === 'agentic');
  const controls = controlsOf(samples);
  if (!agentic || controls.length === 0) return '';
  const lines = comparisonLines(
    agentic.doc,
    controls.map((c) => c.doc),
  );
  return (
    '<table class="cmp"><thead><tr><th>Channel</th>' +
    `<th>${escapeHtml(shortName(agentic.doc.repo))}</th><th>human controls</th></tr></thead>` +
    `<tbody>${lines.map(lineHtml).join('')}</tbody></table>` +
    `<p class="small">${escapeHtml(SMALL_PRINT)}</p>`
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
