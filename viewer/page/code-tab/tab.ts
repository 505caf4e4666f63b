// The Code tab: the code the window left behind and how it was corrected, judged against the
// fixed complexity limit and the range of the human-written controls. Computed first
// (`codeTabModel`), rendered second (`renderCodeTab`); only the now-lines move afterwards.
import type { ComplexityTimeline } from '../../../document/complexity.ts';
import { meanComplexitySeries, overLimitSeries, seriesTrend } from '../../model/unit-state.ts';
import { roundHalfUp } from '../../model/rounding.ts';
import type { ControlsRecord, QualityKey } from '../../lib/controls/record.ts';
import {
  bandAt,
  controlsWindow,
  inWindow,
  windowName,
  windowNote,
  type ControlsWindow,
} from '../../lib/controls/window.ts';
import { complexityCurve, overLimitCurve, renderCurve, type CurveModel } from './curves.ts';
import { fragment, h, metricRow } from '../dom.ts';
import { figure, record } from '../../lib/figures.ts';
import {
  count,
  longDate,
  oneDecimal,
  orDash,
  percent,
  plain,
  range,
  signedPercent,
  wholeLines,
  type Range,
} from '../../lib/format.ts';
import {
  complexityLevel,
  higherIsBetter,
  lowerIsBetter,
  PILL,
  summarise,
  type Level,
} from './levels.ts';

type Format = (n: number) => string;
export type Text = string | { bold: string };

export type CodeRow =
  | { kind: 'metric'; label: string; value: string; note?: string }
  | { kind: 'judged'; label: string; value: string; level: Level | null; note: string }
  | { kind: 'note'; pills?: boolean; text: Text[] }
  | { kind: 'glance'; label: string; value: string; note: string }
  | { kind: 'curve'; curve: CurveModel };

type JudgedRow = Extract<CodeRow, { kind: 'judged' }>;

export interface CodeSection {
  title: string;
  rows: CodeRow[];
}

/** What the tab reads of a document; any block may be missing or malformed in a dropped one. */
export interface CodeTabDoc {
  quality?: unknown;
  correction?: unknown;
  signature?: unknown;
  validation?: unknown;
  complexity: ComplexityTimeline;
  commits: readonly { t?: unknown }[];
}

type Figures = (key: string) => number | null;

const figuresOf = (block: unknown): Figures => {
  const r = record(block);
  return (key) => figure(r[key]);
};

function judged(
  label: string,
  value: number | null,
  format: Format,
  level: (v: number) => Level | null,
  note: string,
): JudgedRow {
  return {
    kind: 'judged',
    label,
    value: orDash(value, format),
    level: value === null ? null : level(value),
    note,
  };
}

// Line figures (percentiles may land between two files) read in whole lines everywhere.
const lines: Format = (n) => `${wholeLines(n)} lines`;
const controlsText = (r: Range | undefined, format: Format) => (r ? range(r, format) : '—');

interface TreeRow {
  key: QualityKey;
  label: string;
  format: Format;
  /** Which end of the controls' range the value is judged against. */
  better: 'lower' | 'higher';
  note: (q: Figures, controls: string) => string;
}

const TREE_ROWS: TreeRow[] = [
  {
    key: 'fnlen_p90',
    label: 'Function length',
    format: lines,
    better: 'lower',
    note: (q, c) =>
      `9 functions in 10 have at most this many lines · median ${orDash(q('fnlen_median'), wholeLines)} · controls ${c}`,
  },
  {
    key: 'fn_over_50',
    label: 'Functions over 50 lines',
    format: percent,
    better: 'lower',
    note: (_, c) => `controls ${c}`,
  },
  {
    key: 'depth_p90',
    label: 'Nesting depth',
    format: plain,
    better: 'lower',
    note: (q, c) =>
      `blocks inside blocks: 9 functions in 10 go at most this deep · median ${orDash(q('depth_median'), plain)} · controls ${c}`,
  },
  {
    key: 'file_lines_p90',
    label: 'File length',
    format: lines,
    better: 'lower',
    note: (q, c) =>
      `9 files in 10 have at most this many lines · median ${orDash(q('file_lines_median'), wholeLines)} · controls ${c}`,
  },
  {
    key: 'comment_ratio',
    label: 'Comment lines',
    format: percent,
    better: 'higher',
    note: (_, c) =>
      `share of lines that are comments; lower means less explained in place · controls ${c}`,
  },
  {
    key: 'dup_6line',
    label: 'Duplicated code',
    format: percent,
    better: 'lower',
    note: (_, c) => `lines in blocks of 6 or more that appear more than once · controls ${c}`,
  },
];

/** The six judged rows of the tree at the end of the window. */
export function treeRows(quality: unknown, ctl: ControlsRecord): JudgedRow[] {
  const q = figuresOf(quality);
  return TREE_ROWS.map((row) => {
    const span = ctl[row.key];
    const controls = controlsText(span, row.format === lines ? wholeLines : row.format);
    const level = (v: number) =>
      !span
        ? null
        : row.better === 'lower'
          ? lowerIsBetter(v, span[1])
          : higherIsBetter(v, span[0]);
    return judged(row.label, q(row.key), row.format, level, row.note(q, controls));
  });
}

type Dates = readonly [string, string];

function datesOf(commits: CodeTabDoc['commits']): Dates {
  const date = (c: { t?: unknown } | undefined) => (typeof c?.t === 'string' ? longDate(c.t) : '');
  return [date(commits[0]), date(commits[commits.length - 1])];
}

const KEY_NOTE = (names: readonly string[]): CodeRow => ({
  kind: 'note',
  pills: true,
  text: [
    'Complexity is read against NIST’s limit of 10 paths per function. The rest against the four human-written projects of the corpus' +
      (names.length ? ` (${names.join(', ')})` : '') +
      ': inside their range is usual, up to half as far again past it is worth a check, beyond that is high.',
  ],
});

/** The complexity change over the commits the controls cover, and its curve. */
function trendRows(
  complexity: ComplexityTimeline,
  ctl: ControlsRecord,
  dates: Dates,
  w: ControlsWindow,
): CodeRow[] {
  const series = meanComplexitySeries(complexity);
  const trend = seriesTrend(inWindow(series, w));
  if (!trend) return [];
  const span = ctl.cc_trend;
  const [from, to] = [oneDecimal(trend.from), oneDecimal(trend.to)];
  const where = w.cut
    ? `over ${windowName(w)}, ${from} in their first fifth → ${to} in their last`
    : `${from} in the first fifth of the commits → ${to} in the last`;
  const row = judged(
    'Complexity over the window',
    trend.change,
    signedPercent,
    (v) => (span ? lowerIsBetter(v, span[1]) : null),
    `mean paths per function, ${where} · controls ${controlsText(span, signedPercent)}`,
  );
  const curve = complexityCurve(series, dates, w);
  return curve ? [row, { kind: 'curve', curve }] : [row];
}

const OVER_NOTE = 'files whose most complex function has more than 10 paths';

/** The share over the limit at commit index i against the controls there, when it has one. */
function overLimitRow(label: string, where: string, share: number, band: Range | null): JudgedRow {
  return judged(
    label,
    share,
    percent,
    (v) => (band ? lowerIsBetter(v, band[1]) : null),
    `${OVER_NOTE}, ${where} · ${band ? `controls at the same commit ${range(band, percent)}` : 'controls —'}`,
  );
}

/**
 * The share over the limit at the last commit against the band there, and its curve. A document
 * that runs past the band is judged at the band's last commit; its last commit is shown with
 * "controls —".
 */
function overLimitRows(
  complexity: ComplexityTimeline,
  ctl: ControlsRecord,
  dates: Dates,
  w: ControlsWindow,
): CodeRow[] {
  const over = overLimitSeries(complexity);
  const band = ctl.overBand ?? [];
  const last = over.length > 0 ? over[over.length - 1] : null;
  if (last === null || band.length === 0) return [];
  const rows: CodeRow[] = [];
  const edge = Math.min(w.judged, band.length) - 1;
  const atEdge = over[edge] ?? null;
  if (edge < over.length - 1 && atEdge !== null && bandAt(ctl, edge)) {
    const commit = count(edge + 1);
    rows.push(
      overLimitRow(
        `Files over the limit at commit ${commit}`,
        `at commit ${commit}, the last the controls cover`,
        atEdge,
        bandAt(ctl, edge),
      ),
    );
  }
  rows.push(
    overLimitRow('Files over the limit', 'at the last commit', last, bandAt(ctl, over.length - 1)),
  );
  const curve = overLimitCurve(over, band, dates);
  return curve ? [...rows, { kind: 'curve', curve }] : rows;
}

function glanceRows(
  doc: CodeTabDoc,
  ctl: ControlsRecord,
  tree: JudgedRow[],
  w: ControlsWindow,
): CodeRow[] {
  const q = figuresOf(doc.quality);
  const dates = datesOf(doc.commits);
  const summary = summarise(tree);
  const note = windowNote(w);
  return [
    KEY_NOTE(ctl.names ?? []),
    ...(note ? [{ kind: 'note', text: [note] } satisfies CodeRow] : []),
    judged(
      'Complexity per function',
      q('cc_p90'),
      plain,
      complexityLevel,
      `paths through a function (cyclomatic complexity): 9 functions in 10 have at most this many · median ${orDash(q('cc_median'), plain)} · max ${orDash(q('cc_max'), plain)} · NIST limit 10, at most 15`,
    ),
    ...trendRows(doc.complexity, ctl, dates, w),
    ...overLimitRows(doc.complexity, ctl, dates, w),
    { kind: 'glance', label: 'The rest of the tree', value: summary.value, note: summary.note },
  ];
}

function treeSection(quality: unknown, tree: JudgedRow[], w: ControlsWindow): CodeRow[] {
  const raw = record(quality);
  const q = figuresOf(quality);
  const rows: CodeRow[] = [];
  if (w.cut && w.covered !== null) {
    // The tree is measured once, at the end; nothing else is there to read against.
    rows.push({
      kind: 'note',
      text: [
        `This tree is the one at commit ${count(w.total)}; the controls’ trees are at their commit ${count(w.covered)}, younger than this one.`,
      ],
    });
  }
  if (typeof raw.language === 'string' && raw.language) {
    rows.push({
      kind: 'metric',
      label: 'Written in',
      value: raw.language,
      note: Object.keys(record(raw.languages)).slice(0, 3).join(' · '),
    });
  }
  const files = q('files');
  const sloc = q('sloc');
  rows.push({
    kind: 'metric',
    label: 'Production files · lines of code',
    value:
      files === null && sloc === null ? '—' : `${orDash(files, count)} · ${orDash(sloc, count)}`,
    note: 'blank lines and comments not counted',
  });
  rows.push(...tree);
  const unwraps = q('unwrap_per_kloc');
  if (unwraps !== null) {
    rows.push({
      kind: 'metric',
      label: 'unwrap/expect per 1,000 lines',
      value: plain(unwraps),
      note: 'Rust calls that stop the program when a value is missing',
    });
  }
  return rows;
}

function correctionRows(correction: unknown): CodeRow[] {
  const a = figuresOf(correction);
  const survival = a('median_survival_commits');
  return [
    { kind: 'metric', label: 'Lines added', value: orDash(a('lines_added'), count) },
    {
      kind: 'metric',
      label: 'Later rewritten',
      value: orDash(a('rewrite_rate'), percent),
      note: 'replaced by a later commit before the end of the window; lines that only moved do not count',
    },
    {
      kind: 'metric',
      label: 'Median life before rewrite',
      value:
        survival === null ? '—' : `${plain(survival)} ${survival === 1 ? 'commit' : 'commits'}`,
    },
    {
      kind: 'metric',
      label: 'Rewritten within 5 commits',
      value: orDash(a('rewritten_within_5'), percent),
    },
    {
      kind: 'metric',
      label: 'Commits with over half their lines undone',
      value: orDash(a('commits_over_half_rewritten'), percent),
    },
    {
      kind: 'note',
      text: [
        'No colour here: a low rate has two readings these numbers cannot separate. The code was right the first time, or nobody went back to it. Git records only what was changed.',
      ],
    },
  ];
}

function motionRows(signature: unknown): CodeRow[] {
  const s = figuresOf(signature);
  const touch = s('touch_rate_median');
  return [
    { kind: 'note', text: ['A unit is one file, or a folder of small files drawn as one orbit.'] },
    {
      kind: 'metric',
      label: 'Units untouched in the last 20 commits',
      value: orDash(s('dormant_share'), percent),
      note: 'these drift to a near stop on screen',
    },
    {
      kind: 'metric',
      label: 'Commits touching the median unit',
      value: touch === null ? '—' : `${roundHalfUp(touch * 20)} of the last 20`,
    },
    {
      kind: 'metric',
      label: 'Deleted lines that hit new units',
      value: orDash(s('young_churn'), percent),
      note: 'units created at most 10 commits earlier; high means new code is redone soon after',
    },
  ];
}

/** The rows of one cohort, or the single row "no cases" when the document has none. */
export function cohortRows(name: string, cohort: unknown): CodeRow[] {
  if (typeof cohort !== 'object' || cohort === null) {
    return [{ kind: 'metric', label: name, value: 'no cases' }];
  }
  const c = figuresOf(cohort);
  return [
    { kind: 'metric', label: `${name}: commits`, value: orDash(c('commits'), count) },
    {
      kind: 'metric',
      label: `${name}: lines still there`,
      value: orDash(c('survival_pooled'), percent),
      note: `at the end of the window · median per commit ${orDash(c('median_survival'), percent)}`,
    },
    {
      kind: 'metric',
      label: `${name}: lines lost, adjusted for age`,
      value: orDash(c('loss_per_commit_exposure'), percent),
      note: 'older commits count less, having had longer to be rewritten',
    },
    {
      kind: 'metric',
      label: `${name}: later fix commits`,
      value: orDash(c('fix_commits_per_100_file_commits'), plain),
      note: 'commits whose message says “fix” that touched these files, per 100 later commits per file',
    },
  ];
}

function validationRows(validation: unknown): CodeRow[] {
  const v = record(validation);
  const tests = figure(v.test_commits);
  return [
    {
      kind: 'note',
      text: [
        'Code lines added in the first two thirds of the window, followed to the end (lines that only moved do not count as lost). ',
        { bold: 'With tests' },
        ': the commit added code and tests together. ',
        { bold: 'Without' },
        ': code only.',
      ],
    },
    ...cohortRows('With tests', v.co),
    ...cohortRows('Without', v.solo),
    {
      kind: 'metric',
      label: 'Test commits that also carry code',
      value: orDash(figure(v.test_commits_with_code), percent),
      note: `${orDash(tests, count)} ${tests === 1 ? 'commit touches' : 'commits touch'} tests`,
    },
  ];
}

export function codeTabModel(doc: CodeTabDoc, ctl: ControlsRecord): CodeSection[] {
  const tree = treeRows(doc.quality, ctl);
  const w = controlsWindow(doc.complexity.length, ctl);
  return [
    { title: 'At a glance', rows: glanceRows(doc, ctl, tree, w) },
    { title: 'The tree at the end of the window', rows: treeSection(doc.quality, tree, w) },
    { title: 'Later correction', rows: correctionRows(doc.correction) },
    { title: 'Motion and rework', rows: motionRows(doc.signature) },
    {
      title: 'Is code shipped with its tests rewritten more, or less?',
      rows: validationRows(doc.validation),
    },
  ];
}

function pill(level: Level): HTMLElement {
  return h('span', { class: `pill ${level}` }, PILL[level]);
}

function renderRow(row: CodeRow): Node {
  switch (row.kind) {
    case 'metric':
      return metricRow(row.label, row.value, row.note);
    case 'judged':
      return h(
        'div',
        { class: `mrow m flag${row.level ? ` ${row.level}` : ''}` },
        h('div', { class: 'mlabel' }, row.label, h('small', null, row.note)),
        h(
          'div',
          { class: 'mval num' },
          h('span', { class: 'v' }, row.value),
          row.level ? pill(row.level) : null,
        ),
      );
    case 'glance':
      return h(
        'div',
        { class: 'mrow m glance' },
        h('div', { class: 'mlabel' }, row.label, row.note ? h('small', null, row.note) : null),
        h('div', { class: 'mval num' }, row.value),
      );
    case 'note':
      return h(
        'div',
        { class: 'mrow m note' },
        h(
          'small',
          null,
          row.pills
            ? h('span', { class: 'pill-key' }, pill('ok'), pill('watch'), pill('high'))
            : null,
          ...row.text.map((t) => (typeof t === 'string' ? t : h('b', null, t.bold))),
        ),
      );
    case 'curve':
      return renderCurve(row.curve);
  }
}

export function renderCodeTab(sections: readonly CodeSection[]): DocumentFragment {
  return fragment(sections.flatMap((s) => [h('h4', null, s.title), ...s.rows.map(renderRow)]));
}
