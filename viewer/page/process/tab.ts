// The Process tab: the signature of the whole window, built once at load.
import { duration, percent, plain } from '../../lib/format.ts';
import { fragment, h, metricRow } from '../dom.ts';
import type { MetricRow } from '../time/tab.ts';
import type { Signature } from '../types.ts';

// A kind left out is named once it holds this share of the changed lines.
const NAMED_SHARE = 0.005;

export interface ProcessSection {
  title: string;
  /** Bar heights in percent of the row, hour 0 first; only the hour-of-day section has them. */
  hours?: number[];
  rows: MetricRow[];
}

export function hourBars(hours: readonly number[]): number[] {
  const top = Math.max(0, ...hours);
  return hours.map((n) => Math.max(2, top > 0 ? (n / top) * 100 : 0));
}

function isShare(x: unknown): x is number {
  return typeof x === 'number' && x >= 0 && x <= 1;
}

/**
 * "Changed lines counted: 79 %", with the largest kinds left out in the note; nothing for a
 * document without a readable `coverage`.
 */
export function coverageRow(coverage: unknown): MetricRow | null {
  if (typeof coverage !== 'object' || coverage === null) return null;
  const { counted, left_out: leftOut } = coverage as Record<string, unknown>;
  if (!isShare(counted)) return null;
  const named = (Array.isArray(leftOut) ? leftOut : [])
    .filter(
      (e): e is [string, number] =>
        Array.isArray(e) && typeof e[0] === 'string' && isShare(e[1]) && e[1] >= NAMED_SHARE,
    )
    .map(([kind, share]) => `${kind} ${percent(share)}`);
  return {
    label: 'Changed lines counted',
    value: percent(counted),
    note: named.length > 0 ? `left out: ${named.join(', ')}` : undefined,
  };
}

export function processSections(s: Signature, coverage?: unknown): ProcessSection[] {
  return [
    sizeAndReach(s, coverageRow(coverage)),
    rhythm(s),
    hourOfDay(s),
    formattingAndScatter(s),
    commitMessages(s),
  ];
}

function sizeAndReach(s: Signature, counted: MetricRow | null): ProcessSection {
  return {
    title: 'Size and reach',
    rows: [
      ...(counted ? [counted] : []),
      { label: 'Median lines per commit', value: plain(s.size_median) },
      {
        label: 'Lines per commit, 9 commits in 10',
        value: plain(s.size_p90),
        note: 'at most this many',
      },
      { label: 'Median files per commit', value: plain(s.files_median) },
      { label: 'Commits touching code and tests together', value: percent(s.tests_with_code) },
    ],
  };
}

function rhythm(s: Signature): ProcessSection {
  return {
    title: 'Rhythm',
    rows: [
      { label: 'Median gap between commits', value: duration(s.gap_median) },
      {
        label: 'Gap between commits, 9 in 10',
        value: duration(s.gap_p90),
        note: 'at most this long',
      },
      {
        label: 'Commits under 10 min after the last',
        value: percent(s.gap_under10),
        note: 'work arriving in bursts',
      },
      {
        label: 'Rhythm regularity',
        value: plain(s.gap_cv),
        note: 'how much the gaps between commits vary; lower = steadier',
      },
    ],
  };
}

function hourOfDay(s: Signature): ProcessSection {
  return {
    title: 'Hour of day',
    hours: hourBars(s.hours),
    rows: [
      { label: 'Within 9am–7pm author local time', value: percent(s.daytime) },
      {
        label: 'Spread across the day',
        value: plain(s.hour_entropy),
        note: '1 = commits spread evenly over the 24 hours, 0 = all in one hour',
      },
      { label: 'On weekends', value: percent(s.weekend) },
    ],
  };
}

function formattingAndScatter(s: Signature): ProcessSection {
  return {
    title: 'Formatting and scatter',
    rows: [
      {
        label: 'Lines changed in whitespace only',
        value: percent(s.cosmetic),
        note: 'only spaces, tabs or line breaks moved',
      },
      { label: 'Commits that mostly only reformatted', value: percent(s.cosmetic_commits) },
      {
        label: 'Separate edited spots per file',
        value: plain(s.hunks_per_file),
        note: 'median; many = scattered small edits, few = whole blocks',
      },
    ],
  };
}

function commitMessages(s: Signature): ProcessSection {
  return {
    title: 'Commit messages',
    rows: [
      { label: 'Median subject length', value: `${plain(s.subject_median)} chars` },
      { label: 'Commits with a body', value: percent(s.body_share) },
      { label: 'Median body length', value: `${plain(s.body_median)} chars` },
    ],
  };
}

export function renderProcess(sections: readonly ProcessSection[]): DocumentFragment {
  return fragment(
    sections.flatMap((sec) => [
      h('h4', null, sec.title),
      sec.hours
        ? h(
            'div',
            { class: 'hours' },
            h(
              'div',
              { class: 'hours-bars' },
              ...sec.hours.map((p, i) => h('span', { style: `height:${p}%`, title: `${i}h` })),
            ),
            h(
              'div',
              { class: 'hours-axis' },
              ...['0h', '6h', '12h', '18h', '23h'].map((t) => h('span', null, t)),
            ),
          )
        : null,
      ...sec.rows.map((r) => metricRow(r.label, r.value, r.note)),
    ]),
  );
}
