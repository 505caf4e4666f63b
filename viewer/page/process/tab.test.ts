// @vitest-environment happy-dom
import { expect, test } from 'vitest';
import { SIGNATURE } from '../__fixtures__/doc.ts';
import { coverageRow, hourBars, processSections, renderProcess } from './tab.ts';

test('sections and values of the process signature', () => {
  const sections = processSections(SIGNATURE);
  expect(sections.map((s) => s.title)).toEqual([
    'Size and reach',
    'Rhythm',
    'Hour of day',
    'Formatting and scatter',
    'Commit messages',
  ]);
  const values = Object.fromEntries(sections.flatMap((s) => s.rows.map((r) => [r.label, r.value])));
  expect(values).toMatchObject({
    'Median lines per commit': '13.5',
    'Commits touching code and tests together': '12 %',
    'Median gap between commits': '11 min',
    'Gap between commits, 9 in 10': '3.2 h',
    'Commits under 10 min after the last': '1 %',
    'Rhythm regularity': '1.84',
    'Within 9am–7pm author local time': '50 %',
    'Spread across the day': '0.58',
    'Median subject length': '54.5 chars',
    'Median body length': '120 chars',
  });
});

test('the share of changed lines counted leads, naming the largest kinds left out', () => {
  const first = processSections(SIGNATURE, {
    lines: 1000,
    counted: 0.79,
    left_out: [
      ['.test', 0.12],
      ['.jq', 0.05],
      ['Makefile', 0.004],
    ],
  })[0].rows[0];
  expect(first).toEqual({
    label: 'Changed lines counted',
    value: '79 %',
    note: 'left out: .test 12 %, .jq 5 %',
  });
  expect(coverageRow({ lines: 5, counted: 1, left_out: [] })).toEqual({
    label: 'Changed lines counted',
    value: '100 %',
    note: undefined,
  });
  // An older document has none; a damaged one shows none, and a bad kind is skipped.
  for (const bad of [undefined, null, 'x', { counted: 7 }, { counted: '1' }]) {
    expect(coverageRow(bad)).toBeNull();
  }
  expect(coverageRow({ counted: 0.5, left_out: [[1, 0.5], 'x'] })?.note).toBeUndefined();
  expect(processSections(SIGNATURE)[0].rows[0].label).toBe('Median lines per commit');
});

test('hour bars: the busiest hour fills the row, an empty hour keeps a 2 % stub', () => {
  const bars = hourBars(SIGNATURE.hours);
  expect(bars[10]).toBe(100);
  expect(bars[9]).toBe(50);
  expect(bars[0]).toBe(2);
  expect(hourBars(new Array(24).fill(0))).toEqual(new Array(24).fill(2));
});

test('the tab renders a heading per section and the 24-bar histogram with its axis', () => {
  const host = document.createElement('div');
  host.append(renderProcess(processSections(SIGNATURE)));
  expect(host.querySelectorAll('h4')).toHaveLength(5);
  expect(host.querySelectorAll('.hours-bars span')).toHaveLength(24);
  expect(host.querySelector('.hours-axis')!.textContent).toBe('0h6h12h18h23h');
});
