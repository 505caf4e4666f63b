// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest';
import { complexityTimeline } from '../../../document/complexity.ts';
import type { FullComplexityEntry } from '../../../document/types.ts';
import { codeTabModel, renderCodeTab, type CodeRow, type CodeTabDoc } from './tab.ts';
import type { ControlsRecord } from '../../lib/controls/record.ts';
import { bandPath, fifths, linePieces, moveNowLines, nowX } from './curves.ts';

const CONTROLS: ControlsRecord = {
  names: ['ripgrep', 'fd', 'tokei', 'delta'],
  fnlen_p90: [25, 79],
  fn_over_50: [0.028, 0.192],
  depth_p90: [4, 4],
  file_lines_p90: [259, 768],
  dup_6line: [0, 0.027],
  comment_ratio: [0.033, 0.146],
  cc_trend: [-0.05494846012774311, 0.5470974669191189],
  overBand: [
    [0, 0],
    [0, 0.5],
    [0.1, 0.3],
    [0.1, 0.3],
    [0.1, 0.3],
  ],
};

const QUALITY = {
  language: 'rust',
  languages: { rust: 900, toml: 20, md: 10, yaml: 1 },
  files: 12,
  sloc: 25313,
  cc_median: 3,
  cc_p90: 12,
  cc_max: 41,
  fnlen_median: 14,
  fnlen_p90: 60,
  fn_over_50: 0.1,
  depth_median: 2,
  depth_p90: 7,
  file_lines_median: 300.5,
  file_lines_p90: 1132,
  comment_ratio: 0.196,
  dup_6line: 0.01,
  unwrap_per_kloc: 2.5,
};

// Means 2, 2, –, 3, 4 (the third commit has no parsed unit); peaks over 10 in 0/1, 1/2, 1/1.
const COMPLEXITY: FullComplexityEntry[] = [
  { '0': [4, 2, 0] },
  { '0': [4, 2, 0] },
  {},
  { '0': [12, 3, 1], '1': [2, 3, 0] },
  { '0': [14, 4, 1] },
];

const timeline = (entries: FullComplexityEntry[]) =>
  complexityTimeline(entries, false, entries.length, 2);

function doc(over: Partial<CodeTabDoc> = {}): CodeTabDoc {
  return {
    quality: QUALITY,
    correction: {
      lines_added: 50920,
      rewrite_rate: 0.285,
      median_survival_commits: 9,
      rewritten_within_5: 0.37,
      commits_over_half_rewritten: 0.44,
    },
    signature: { dormant_share: 0.67, touch_rate_median: 0.125, young_churn: 0.06 },
    validation: {
      co: null,
      solo: {
        commits: 40,
        survival_pooled: 0.6,
        median_survival: 0.5,
        loss_per_commit_exposure: 0.0857,
        fix_commits_per_100_file_commits: 12.5,
      },
      test_commits: 9,
      test_commits_with_code: null,
    },
    complexity: timeline(COMPLEXITY),
    commits: COMPLEXITY.map((_, i) => ({ t: `2026-08-2${i + 1}T10:00:00Z` })),
    ...over,
  };
}

type Shown = [value: string, level?: string | null];

/** Every row with a label, as label -> [value, level]. */
function shown(sections: ReturnType<typeof codeTabModel>): Record<string, Shown> {
  const out: Record<string, Shown> = {};
  for (const row of sections.flatMap((s) => s.rows)) {
    if (row.kind === 'judged') out[row.label] = [row.value, row.level];
    else if (row.kind === 'metric' || row.kind === 'glance') out[row.label] = [row.value];
  }
  return out;
}

const notes = (sections: ReturnType<typeof codeTabModel>) =>
  Object.fromEntries(
    sections
      .flatMap((s) => s.rows)
      .filter((r): r is CodeRow & { kind: 'judged' | 'glance' } =>
        ['judged', 'glance'].includes(r.kind),
      )
      .map((r) => [r.label, r.note]),
  );

describe('the Code tab of a document against the controls', () => {
  const model = codeTabModel(doc(), CONTROLS);

  test('sections, values and levels', () => {
    expect(model.map((s) => s.title)).toEqual([
      'At a glance',
      'The tree at the end of the window',
      'Later correction',
      'Motion and rework',
      'Is code shipped with its tests rewritten more, or less?',
    ]);
    expect(shown(model)).toEqual({
      'Complexity per function': ['12', 'watch'],
      'Complexity over the window': ['+100 %', 'high'],
      'Files over the limit': ['100 %', 'high'],
      'The rest of the tree': ['4 of 6 usual'],
      'Written in': ['rust'],
      'Production files · lines of code': ['12 · 25,313'],
      'Function length': ['60 lines', 'ok'],
      'Functions over 50 lines': ['10 %', 'ok'],
      'Nesting depth': ['7', 'high'],
      'File length': ['1,132 lines', 'watch'],
      'Comment lines': ['20 %', 'ok'],
      'Duplicated code': ['1 %', 'ok'],
      'unwrap/expect per 1,000 lines': ['2.5'],
      'Lines added': ['50,920'],
      'Later rewritten': ['29 %'],
      'Median life before rewrite': ['9 commits'],
      'Rewritten within 5 commits': ['37 %'],
      'Commits with over half their lines undone': ['44 %'],
      'Units untouched in the last 20 commits': ['67 %'],
      'Commits touching the median unit': ['3 of the last 20'],
      'Deleted lines that hit new units': ['6 %'],
      'With tests': ['no cases'],
      'Without: commits': ['40'],
      'Without: lines still there': ['60 %'],
      'Without: lines lost, adjusted for age': ['9 %'],
      'Without: later fix commits': ['12.5'],
      'Test commits that also carry code': ['—'],
    });
  });

  test('small print names the medians, the controls and the band at the end', () => {
    expect(notes(model)).toMatchObject({
      'Complexity over the window':
        'mean paths per function, 2.0 in the first fifth of the commits → 4.0 in the last · controls -5 % to +55 %',
      'Files over the limit':
        'files whose most complex function has more than 10 paths, at the last commit · controls at the same commit 10 %–30 %',
      'The rest of the tree': 'High: nesting depth. Check: file length.',
      'Function length':
        '9 functions in 10 have at most this many lines · median 14 · controls 25–79',
      // a median between two files reads in whole lines, as the value does
      'File length': '9 files in 10 have at most this many lines · median 301 · controls 259–768',
      'Nesting depth':
        'blocks inside blocks: 9 functions in 10 go at most this deep · median 2 · controls 4',
      'Comment lines':
        'share of lines that are comments; lower means less explained in place · controls 3 %–15 %',
    });
    const key = model[0].rows[0];
    expect(key).toMatchObject({ kind: 'note', pills: true });
    expect(JSON.stringify(key)).toContain('(ripgrep, fd, tokei, delta): inside their range');
  });

  test('a document shorter than the band reads the band at its own last commit', () => {
    const short = COMPLEXITY.slice(0, 2).concat([{ '0': [12, 3, 1], '1': [2, 3, 0] }]);
    const band: ControlsRecord = {
      ...CONTROLS,
      overBand: [
        [0, 0],
        [0, 0.4],
        [0, 0.6],
        [0, 0.9],
        [0, 0.9],
        [0, 0.9],
      ],
    };
    const rows = codeTabModel(doc({ complexity: timeline(short) }), band)[0].rows;
    expect(
      rows.find((r) => r.kind === 'judged' && r.label === 'Files over the limit'),
    ).toMatchObject({ value: '50 %', level: 'ok' });
  });

  test('the curves come after their rows, the complexity one shaded at both fifths', () => {
    const kinds = model[0].rows.map((r) => (r.kind === 'curve' ? r.curve.nowId : r.kind));
    expect(kinds).toEqual(['note', 'judged', 'judged', 'cc-now', 'judged', 'over-now', 'glance']);
    const cc = model[0].rows[3];
    if (cc.kind !== 'curve') throw new Error('no curve');
    expect(cc.curve.top).toBe('4.4');
    expect(cc.curve.dates).toEqual(['Aug 21, 2026', 'Aug 25, 2026']);
    expect(cc.curve.pieces).toHaveLength(2);
  });
});

describe('a long history against controls that cover its first 172 commits', () => {
  // Mean 2 over the first fifth of 172, 2.2 over its last fifth, then 10: the whole history's
  // trend would be +400 %. One unit, under the limit up to commit 172 and over it afterwards.
  const N = 3000;
  const entries: FullComplexityEntry[] = Array.from({ length: N }, (_, i) => ({
    '0': i < 138 ? [4, 2, 0] : i < 172 ? [4, 2.2, 0] : [12, 10, 0],
  }));
  const controls: ControlsRecord = {
    ...CONTROLS,
    commits: 172,
    overBand: Array.from({ length: 172 }, () => [0, 0.3] as const),
  };
  const long = doc({
    complexity: timeline(entries),
    commits: entries.map((_, i) => ({ t: `2020-01-01T00:00:00Z`, i })),
  });
  const model = codeTabModel(long, controls);
  const rows = model[0].rows;

  test('the trend is read over the first 172 commits; past them nothing is judged', () => {
    expect(shown(model)).toMatchObject({
      'Complexity over the window': ['+10 %', 'ok'],
      'Files over the limit at commit 172': ['0 %', 'ok'],
      'Files over the limit': ['100 %', null],
    });
    expect(notes(model)).toMatchObject({
      'Complexity over the window':
        'mean paths per function, over the first 172 commits, 2.0 in their first fifth → 2.2 in their last · controls -5 % to +55 %',
      'Files over the limit at commit 172':
        'files whose most complex function has more than 10 paths, at commit 172, the last the controls cover · controls at the same commit 0 %–30 %',
      'Files over the limit':
        'files whose most complex function has more than 10 paths, at the last commit · controls —',
    });
  });

  test('notes say which commits are judged and why', () => {
    const texts = model.flatMap((s) => s.rows).flatMap((r) => (r.kind === 'note' ? r.text : []));
    expect(texts.join('\n')).toContain(
      'This history has 3,000 commits and the controls cover their first 172, so the trend is read over the first 172 commits here too',
    );
    expect(texts.join('\n')).toContain('This tree is the one at commit 3,000');
  });

  test('the shades mark the compared fifths and the band stops with the controls', () => {
    const curves = rows.flatMap((r) => (r.kind === 'curve' ? [r.curve] : []));
    const x = (i: number) => (i / (N - 1)) * 300;
    expect(curves[0].shades).toEqual([
      [0, x(33)],
      [x(138), x(171)],
    ]);
    expect(curves[0].caption).toContain('first and last fifth of the first 172 commits');
    expect(curves[1].band).toContain(`L${Math.round(x(171) * 100) / 100} 44.8`);
    expect(curves[1].band).not.toContain(`L${Math.round(x(172) * 100) / 100} `);
    expect(curves[1].caption).toContain('It stops at commit 172, where the controls end.');
  });
});

describe('a document without the figures', () => {
  const bare = doc({
    quality: {},
    complexity: timeline([]),
    validation: {},
    correction: { lines_added: 'x' },
  });
  const model = codeTabModel(bare, CONTROLS);

  test('shows "—" rows, no trend, no curves and no level it cannot judge', () => {
    const values = shown(model);
    for (const label of ['Complexity per function', 'Function length', 'Duplicated code']) {
      expect(values[label]).toEqual(['—', null]);
    }
    expect(values['The rest of the tree']).toEqual(['—']);
    expect(values['Production files · lines of code']).toEqual(['—']);
    expect(values['Lines added']).toEqual(['—']);
    expect(values['With tests']).toEqual(['no cases']);
    expect(values['Without']).toEqual(['no cases']);
    expect(values).not.toHaveProperty('Complexity over the window');
    expect(values).not.toHaveProperty('Files over the limit');
    expect(values).not.toHaveProperty('Written in');
    expect(model[0].rows.some((r) => r.kind === 'curve')).toBe(false);
  });

  test('renders without NaN, undefined or a pill', () => {
    const host = document.createElement('div');
    host.append(renderCodeTab(model));
    expect(host.textContent).not.toMatch(/NaN|undefined|null/);
    expect(host.querySelectorAll('.m.flag .pill')).toHaveLength(0);
    expect(host.querySelectorAll('.m.flag')).toHaveLength(7);
  });

  test('against an empty controls record the values stand without a level', () => {
    const values = shown(codeTabModel(doc(), {}));
    expect(values['Function length']).toEqual(['60 lines', null]);
    expect(values['Complexity per function']).toEqual(['12', 'watch']);
    expect(values['Complexity over the window']).toEqual(['+100 %', null]);
    expect(values).not.toHaveProperty('Files over the limit');
  });

  test('a trend starting from 0 shows neither its row nor its curve', () => {
    const flat: FullComplexityEntry[] = [
      { '0': [1, 0, 0] },
      { '0': [1, 0, 0] },
      { '0': [3, 2, 0] },
    ];
    const rows = codeTabModel(doc({ complexity: timeline(flat) }), CONTROLS)[0].rows;
    expect(rows.map((r) => (r.kind === 'curve' ? r.curve.nowId : r.kind))).toEqual([
      'note',
      'judged',
      'judged',
      'over-now',
      'glance',
    ]);
  });
});

describe('curve geometry', () => {
  test('the line breaks at empty entries', () => {
    expect(linePieces([1, 2, null, 3, null, null, 4], (v) => 64 - v * 10)).toEqual([
      'M0 54L50 44',
      'M150 34',
      'M300 24',
    ]);
  });

  test.each([
    [
      5,
      [
        [0, 0],
        [300, 300],
      ],
    ],
    [
      10,
      [
        [0, (1 / 9) * 300],
        [(8 / 9) * 300, 300],
      ],
    ],
    [
      172,
      [
        [0, (33 / 171) * 300],
        [(138 / 171) * 300, 300],
      ],
    ],
  ])('the shaded fifths of %d entries', (n, spans) => expect(fifths(n)).toEqual(spans));

  test('the band runs along the highs and back along the lows, only over the first entries', () => {
    expect(bandPath([[0, 0.5], null, [0.25, 1], [0, 0]], 3)).toBe('M0 32L300 0L300 48L0 64Z');
    expect(bandPath([null, null], 2)).toBeNull();
  });

  test.each([
    [0, 5, 0],
    [1, 5, 0],
    [3, 5, 150],
    [5, 5, 300],
    [4, 1, null],
  ])('at k = %d of %d the now-line stands at %s', (k, n, x) => expect(nowX(k, n)).toBe(x));

  test('rendered with its now-line, which moves without redrawing', () => {
    const host = document.createElement('div');
    host.append(renderCodeTab(codeTabModel(doc(), CONTROLS)));
    const svg = host.querySelector('svg')!;
    expect(svg.getAttribute('aria-label')).toBe('Mean complexity per function at each commit');
    expect(host.querySelectorAll('.curve-shade')).toHaveLength(2);
    expect(host.querySelectorAll('.curve-band')).toHaveLength(1);
    moveNowLines(host, 3, 5);
    expect(host.querySelector('#cc-now')!.getAttribute('x1')).toBe('150');
    expect(host.querySelector('#over-now')!.getAttribute('x2')).toBe('150');
    expect(host.querySelector('svg')).toBe(svg);
    const high = host.querySelector('.m.flag.high')!;
    expect(high.querySelector('.pill')!.textContent).toBe('high');
  });
});
