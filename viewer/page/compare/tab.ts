// The Compare tab in the page: the open measurement, a second one and the agentic sample against
// the controls, drawn from the comparison record the page build left in the tab; with a second
// measurement, the Code tab's judged rows of both; each table can be copied and saved.
import type { NormalisedMeasurement } from '../../../document/types.ts';
import { codeTabModel, type CodeSection } from '../code-tab/tab.ts';
import {
  columnOf,
  compareRows,
  compareTable,
  pageColumns,
  type CompareLine,
  type CompareTable,
  type ComparisonRecord,
} from '../../lib/controls/comparison.ts';
import type { ControlsRecord } from '../../lib/controls/record.ts';
import { fragment, h } from '../dom.ts';
import { exportBar } from '../exports/bar.ts';
import type { SaveFile } from '../exports/save.ts';
import { exportName, type Rows } from '../exports/table-text.ts';
import { folderDeltaRows, folderDeltas, MOST_FOLDERS, type FolderDeltas } from './folder-deltas.ts';
import { counted } from '../../lib/format.ts';
import { judgedRows, judgedSide, type JudgedSide } from './judged-side.ts';
import { PILL } from '../code-tab/levels.ts';

function lineRow(line: CompareLine): HTMLElement {
  return h(
    'tr',
    { class: line.marked ? 'sep' : null },
    h('td', null, line.label, h('small', null, line.channel)),
    ...line.cells.map((cell) =>
      h(
        'td',
        { class: cell.mark ? 'out' : null },
        cell.value,
        cell.mark ? h('span', { class: 'mark', title: cell.mark.title }, cell.mark.text) : null,
      ),
    ),
    h('td', null, line.controls),
  );
}

const head = (names: readonly string[]) =>
  h('thead', null, h('tr', null, ...names.map((name) => h('th', null, name))));

export function renderCompareTable(table: CompareTable): DocumentFragment {
  return fragment([
    h('table', { class: 'cmp' }, head(table.header), h('tbody', null, ...table.lines.map(lineRow))),
    h('p', { class: 'small' }, table.smallPrint),
  ]);
}

function renderJudged(side: JudgedSide): HTMLElement {
  return h(
    'table',
    { class: 'cmp judged' },
    head(side.header),
    h(
      'tbody',
      null,
      ...side.lines.map((line) =>
        h(
          'tr',
          null,
          h('td', null, line.label),
          ...line.cells.map((cell) =>
            h(
              'td',
              { class: cell?.level ? `flag ${cell.level}` : null },
              h('span', { class: 'v' }, cell?.value ?? '—'),
              cell?.level ? h('span', { class: `pill ${cell.level}` }, PILL[cell.level]) : null,
            ),
          ),
        ),
      ),
    ),
  );
}

function plainTable(rows: readonly string[][]): HTMLElement {
  return h(
    'table',
    { class: 'cmp deltas' },
    head(rows[0]),
    h('tbody', null, ...rows.slice(1).map((r) => h('tr', null, ...r.map((c) => h('td', null, c))))),
  );
}

function deltasSection(d: FolderDeltas, bar: HTMLElement): Node[] {
  const note =
    `The ${counted(d.commits, 'commit')} the later measurement has after the earlier one's last, ` +
    `by folder: lines at the end of each, and the lines those commits added and deleted` +
    (d.rows.length === MOST_FOLDERS ? ` (the ${MOST_FOLDERS} folders most changed).` : '.');
  return [
    h('h4', null, 'What changed between the two'),
    h('p', { class: 'small' }, note),
    plainTable(folderDeltaRows(d)),
    bar,
  ];
}

export interface Measured {
  name: string;
  doc: NormalisedMeasurement;
}

export interface CompareTabOptions {
  /** The element holding the tab's content and the comparison record. */
  root: HTMLElement;
  ref: ComparisonRecord;
  ctl: ControlsRecord;
  open: Measured;
  /** The open measurement's Code tab, as the page built it. */
  openSections: readonly CodeSection[];
  /** The chooser of a second measurement, kept above the table; null where there is none. */
  chooser: HTMLElement | null;
  save: SaveFile;
  slug: string;
}

/** Two measurements of one repository read alike: tell them apart by their length, or by
 * which is the page's own. */
export function distinctNames(open: Measured, second: Measured): [string, string] {
  if (open.name !== second.name) return [open.name, second.name];
  const [a, b] = [open.doc.commits.length, second.doc.commits.length];
  if (a !== b)
    return [`${open.name} · ${counted(a, 'commit')}`, `${second.name} · ${counted(b, 'commit')}`];
  return [`${open.name} (this page)`, `${second.name} (chosen)`];
}

/** What the tab shows now: the export bars save it when they are used. */
interface Shown {
  table: CompareTable | null;
  side: JudgedSide | null;
  deltas: FolderDeltas | null;
}

export function wireCompareTab(options: CompareTabOptions): {
  setSecond(m: Measured | null): void;
} {
  const shown: Shown = { table: null, side: null, deltas: null };
  const bars = exportBars(options, shown);
  const setSecond = (second: Measured | null) => {
    readAgainst(options, shown, second);
    render(options, shown, bars);
  };
  setSecond(null);
  return { setSecond };
}

type Bars = ReturnType<typeof exportBars>;

function exportBars({ save, slug }: CompareTabOptions, shown: Shown) {
  const bar = (what: string, file: string, rows: () => Rows) =>
    exportBar({ what, name: () => exportName(slug, file, 'csv'), rows, save });
  return {
    compare: bar('the Compare table', 'compare', () =>
      shown.table ? compareRows(shown.table) : [],
    ),
    deltas: bar('the folder changes', 'folders', () =>
      shown.deltas ? folderDeltaRows(shown.deltas) : [],
    ),
    judged: bar('the judged rows', 'judged', () => (shown.side ? judgedRows(shown.side) : [])),
  };
}

/** The open measurement, and a second one when chosen, against the corpus and each other. */
function readAgainst(options: CompareTabOptions, shown: Shown, second: Measured | null): void {
  const { open, ref, ctl, openSections } = options;
  const [openName, secondName] = second ? distinctNames(open, second) : [open.name, ''];
  const column = (name: string, m: Measured) => columnOf(name, m.doc);
  shown.table = compareTable(
    ref,
    pageColumns(ref, column(openName, open), second && column(secondName, second)),
  );
  shown.deltas = second ? folderDeltas(open.doc, second.doc) : null;
  shown.side = second
    ? judgedSide([
        { name: openName, sections: openSections },
        { name: secondName, sections: codeTabModel(second.doc, ctl) },
      ])
    : null;
}

function render(options: CompareTabOptions, { table, side, deltas }: Shown, bars: Bars): void {
  options.root.replaceChildren(
    ...(options.chooser ? [options.chooser] : []),
    ...(table ? [renderCompareTable(table), bars.compare] : []),
    ...(side
      ? [
          h('h4', null, 'Judged against the controls'),
          renderJudged(side),
          h(
            'p',
            { class: 'small' },
            'Each measurement judged as its Code tab judges it: complexity against the limit of 10 paths per function, the rest against the range of the human-written controls.',
          ),
          bars.judged,
        ]
      : []),
    ...(deltas && deltas.rows.length ? deltasSection(deltas, bars.deltas) : []),
  );
}
