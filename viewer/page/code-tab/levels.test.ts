import { describe, expect, test } from 'vitest';
import { complexityLevel, higherIsBetter, lowerIsBetter, summarise, type Level } from './levels.ts';

describe('levels', () => {
  test.each([
    ['nesting depth 7 against [4, 4]', lowerIsBetter(7, 4), 'high'],
    ['nesting depth 6 against [4, 4], the edge of a check', lowerIsBetter(6, 4), 'watch'],
    ['nesting depth 4 against [4, 4]', lowerIsBetter(4, 4), 'ok'],
    ['file length 1132 against [259, 768]', lowerIsBetter(1132, 768), 'watch'],
    ['file length 1153 against [259, 768]', lowerIsBetter(1153, 768), 'high'],
    ['a complexity change of +0.887 against 0.547', lowerIsBetter(0.887, 0.547), 'high'],
    ['a complexity change of +0.8 against 0.547', lowerIsBetter(0.8, 0.547), 'watch'],
    ['a falling change against a falling high', lowerIsBetter(-0.1, -0.2), 'watch'],
    ['comment ratio 0.196 against [0.033, 0.146]', higherIsBetter(0.196, 0.033), 'ok'],
    ['comment ratio 0.022 against a low of 0.033', higherIsBetter(0.022, 0.033), 'watch'],
    ['comment ratio 0.021 against a low of 0.033', higherIsBetter(0.021, 0.033), 'high'],
    ['complexity per function 10', complexityLevel(10), 'ok'],
    ['complexity per function 12', complexityLevel(12), 'watch'],
    ['complexity per function 15', complexityLevel(15), 'watch'],
    ['complexity per function 16', complexityLevel(16), 'high'],
  ])('%s is %s', (_, level, expected) => expect(level).toBe(expected));
});

describe('summary of the tree', () => {
  const rows = (levels: (Level | null)[]) =>
    ['Function length', 'Functions over 50 lines', 'Nesting depth', 'File length'].map(
      (label, i) => ({ label, level: levels[i] }),
    );

  test.each([
    [['ok', 'ok', 'high', 'watch'], '2 of 4 usual', 'High: nesting depth. Check: file length.'],
    [
      ['high', 'high', 'ok', 'ok'],
      '2 of 4 usual',
      'High: function length, functions over 50 lines.',
    ],
    [['ok', 'watch', 'ok', 'ok'], '3 of 4 usual', 'Check: functions over 50 lines.'],
    [
      ['ok', 'ok', 'ok', 'ok'],
      '4 of 4 usual',
      'All inside the range of the human-written controls.',
    ],
    [
      ['ok', null, 'ok', 'ok'],
      '3 of 4 usual',
      'All inside the range of the human-written controls.',
    ],
    [[null, null, null, null], '—', ''],
  ] as const)('%j reads "%s" and "%s"', (levels, value, note) => {
    expect(summarise(rows([...levels]))).toEqual({ value, note });
  });

  test('the worked example of six rows', () => {
    const six = rows(['ok', 'ok', 'high', 'watch']).concat([
      { label: 'Comment lines', level: 'ok' },
      { label: 'Duplicated code', level: 'ok' },
    ]);
    expect(summarise(six)).toEqual({
      value: '4 of 6 usual',
      note: 'High: nesting depth. Check: file length.',
    });
  });
});
