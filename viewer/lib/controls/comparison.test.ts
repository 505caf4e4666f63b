import { describe, expect, it } from 'vitest';
import {
  compareRows,
  compareTable,
  comparisonRecord,
  columnOf,
  markOf,
  pageColumns,
  parseComparison,
  type Column,
} from './comparison.ts';

const column = (name: string, signature: object, quality: object = {}, commits = 172): Column =>
  columnOf(name, { signature, quality, correction: {}, commits: Array(commits).fill({}) });

describe('marks use the exact values', () => {
  it.each([
    ['above the highest', 1.01, 0, 1, '↑'],
    ['equal to the highest', 1, 0, 1, null],
    ['equal to the lowest', 0, 0, 1, null],
    ['inside', 0.5, 0, 1, null],
    ['below the lowest though both show "1 %"', 0.009, 0.012, 0.07, '↓'],
  ])('%s', (_, a, lo, hi, mark) => {
    expect(markOf(a, lo, hi)?.text ?? null).toBe(mark);
  });
});

describe('the Compare table with the open measurement as a third column', () => {
  const agentic = column(
    'fc',
    { size_median: 13.5, gap_under10: 0.009, files_median: 1 },
    { cc_max: 41 },
  );
  const controls = [
    column('rg', { size_median: 8, gap_under10: 0.012, files_median: 1 }, { cc_max: 19 }),
    column('fd', { size_median: 24, gap_under10: 0.07, files_median: 1 }, { cc_max: 41 }),
  ];
  // Hand-made: above on lines per commit, level with the controls' top on peak complexity.
  const mine = column(
    'mine',
    { size_median: 30, gap_under10: 0.05, files_median: 1 },
    { cc_max: 41 },
  );
  // Through the page's attribute, as the page reads it.
  const ref = parseComparison(JSON.stringify(comparisonRecord(agentic, controls)))!;
  const table = compareTable(ref, pageColumns(ref, mine, null))!;
  const line = (label: string) => table.lines.find((l) => l.label === label)!;

  it('puts the open measurement before the agentic sample, each marked by its own value', () => {
    expect(table.header).toEqual(['Channel', 'mine', 'fc', 'human controls']);
    expect(table.lines).toHaveLength(14);
    expect(line('Median lines per commit')).toMatchObject({
      channel: 'bead height',
      cells: [
        { value: '30', mark: { text: '↑', title: 'above every control' } },
        { value: '13.5', mark: null },
      ],
      controls: '8 – 24',
      marked: true,
    });
    expect(line('Commits under 10 min after the last')).toMatchObject({
      cells: [
        { value: '5 %', mark: null },
        { value: '1 %', mark: { text: '↓' } },
      ],
      controls: '1 % – 7 %',
    });
    expect(line('Peak cyclomatic complexity').marked).toBe(false);
    expect(line('Median files per commit').controls).toBe('1 – 1');
    expect(line('On weekends')).toMatchObject({
      cells: [{ value: '—' }, { value: '—' }],
      controls: '—',
    });
  });

  it('writes the small print from the marks the table shows', () => {
    expect(table.smallPrint).toContain('outside the range of both controls');
    expect(table.smallPrint).toContain(
      'Inside the controls’ range for mine: median files per commit, peak cyclomatic complexity, commits under 10 min after the last. Inside the controls’ range for fc: median lines per commit,',
    );
  });

  it('leaves a history longer than the controls unmarked, and says why', () => {
    const long = column('long', { size_median: 99 }, {}, 3000);
    const cut = compareTable(ref, pageColumns(ref, long, null))!;
    expect(line('Median lines per commit').marked).toBe(true);
    expect(cut.lines[0].cells[0]).toEqual({ value: '99', mark: null });
    expect(cut.smallPrint).toContain(
      'long has 3,000 commits and the controls cover their first 172, so its whole-history figures are not marked against them.',
    );
  });

  it('shows the agentic sample once on its own page, and a second measurement beside the open one', () => {
    expect(pageColumns(ref, agentic, null).map((c) => c.name)).toEqual(['fc']);
    expect(pageColumns(ref, mine, controls[0]).map((c) => c.name)).toEqual(['mine', 'rg', 'fc']);
    expect(pageColumns(ref, mine, mine).map((c) => c.name)).toEqual(['mine', 'fc']);
  });

  it('gives plain rows with the marks after the values', () => {
    const rows = compareRows(table);
    expect(rows[0]).toEqual(table.header);
    expect(rows[1]).toEqual(['Median lines per commit', '30 ↑', '13.5', '8 – 24']);
  });

  it('reads a malformed record as far as it goes, and gives no table without controls', () => {
    expect(parseComparison('{not json')).toBeNull();
    const partial = parseComparison(
      JSON.stringify({
        agentic: { name: 7 },
        names: ['a', 3],
        controls: { 'signature.size_median': [9, 1] },
      }),
    )!;
    expect(partial).toEqual({ agentic: null, names: ['a'], controls: {} });
    expect(compareTable({ agentic: null, names: [], controls: {} }, [mine])).toBeNull();
  });
});
