import { describe, expect, test } from 'vitest';
import {
  clock,
  count,
  counted,
  cutMiddle,
  day,
  dayCount,
  duration,
  elapsed,
  longDate,
  oneDecimal,
  percent,
  plain,
  range,
  repoAddress,
  shortName,
  signedDuration,
  signedPercent,
  stamp,
  wholeLines,
} from './format.ts';

describe('number formats', () => {
  test.each([
    [0, '0'],
    [999, '999'],
    [25313, '25,313'],
    [1234567, '1,234,567'],
  ])('count %d reads %s', (n, out) => expect(count(n)).toBe(out));

  test.each([
    [0.009, '1 %'],
    [0.115, '12 %'],
    [0.285, '29 %'],
    [0.47, '47 %'],
    [0, '0 %'],
    [1, '100 %'],
  ])('percent %d reads %s', (n, out) => expect(percent(n)).toBe(out));

  test.each([
    [13.5, '13.5'],
    [0.58, '0.58'],
    [7, '7'],
  ])('plain %d reads %s', (n, out) => expect(plain(n)).toBe(out));

  test.each([
    [4.25, '4.3'],
    [1.15, '1.2'],
    [4, '4.0'],
    [5.4999, '5.5'],
  ])('one decimal of %d reads %s', (n, out) => expect(oneDecimal(n)).toBe(out));

  test.each([
    [0.887, '+89 %'],
    [0, '+0 %'],
    [-0.05, '-5 %'],
    [-0.001, '-0 %'],
  ])('signed percent %d reads %s', (n, out) => expect(signedPercent(n)).toBe(out));

  test.each([
    [[25, 79], plain, '25–79'],
    [[0.028, 0.192], percent, '3 %–19 %'],
    [[4, 4], plain, '4'],
    [[-0.05494846012774311, 0.5470974669191189], signedPercent, '-5 % to +55 %'],
    [[0, 0], percent, '0 %'],
  ] as const)('range %j reads %s', (r, format, out) => expect(range(r, format)).toBe(out));

  test.each([
    [10.8, '11 min'],
    [59.5, '60 min'],
    [59.6, '60 min'],
    [60, '1.0 h'],
    [193.9, '3.2 h'],
    [1440, '1.0 d'],
    [2000, '1.4 d'],
    [525_959, '365.2 d'],
    [525_960, '1.0 years'], // a year of 365.25 days
    [2_000_000, '3.8 years'],
  ])('duration of %d minutes reads %s', (m, out) => expect(duration(m)).toBe(out));

  test.each([
    [42.2, '+42 min'],
    [0, '+0 min'],
    [-32, '-32 min'],
    [-90, '-1.5 h'],
  ])('a gap of %d minutes reads %s', (m, out) => expect(signedDuration(m)).toBe(out));

  test.each([
    [1, 'file', '1 file'],
    [0, 'file', '0 files'],
    [2, 'hunk', '2 hunks'],
    [1204, 'commit', '1,204 commits'],
  ])('%d %s reads %s', (n, noun, out) => expect(counted(n, noun)).toBe(out));

  test.each([
    [1, '1 day'],
    [209, '209 days'],
    [365, '365 days'],
    [366, '1.0 years'],
    [3204, '8.8 years'],
    [6889.4, '18.9 years'],
    [400_000, '1,095.1 years'],
  ])('a span of %d days reads %s', (n, out) => expect(dayCount(n)).toBe(out));

  test.each([
    [211.2, '211'],
    [767, '767'],
    [2318.5, '2,319'],
    [143.5, '144'],
  ])('%d lines read in whole lines: %s', (n, out) => expect(wholeLines(n)).toBe(out));
});

describe('a figure or time the document does not give reads as a dash', () => {
  const bad = [
    Number.NaN,
    Infinity,
    -Infinity,
    '12' as unknown as number,
    undefined as unknown as number,
  ];
  test.each(bad)('numbers: %s', (n) => {
    for (const format of [count, plain, percent, duration, dayCount, wholeLines])
      expect(format(n)).toBe('—');
  });

  test.each(['', 'yesterday', 'undefined'])('times: %j', (t) => {
    for (const format of [day, stamp, longDate, clock]) expect(format(t)).toBe('—');
    expect(elapsed(t, '2026-01-01T10:00:00Z')).toBe('—');
  });
});

describe('time formats cut the timestamp as written', () => {
  const t = '2026-08-03T23:59:12-05:00';
  test('day, stamp and date keep the author offset', () => {
    expect(day(t)).toBe('2026-08-03');
    expect(stamp(t)).toBe('2026-08-03 23:59');
    expect(longDate(t)).toBe('Aug 3, 2026');
    expect(longDate('2016-12-28T01:00:00Z')).toBe('Dec 28, 2016');
  });

  test.each([
    ['2026-01-01T10:00:00Z', '2026-01-01T10:12:00Z', '0.2 h'],
    ['2026-01-01T10:00:00Z', '2026-01-02T10:00:00Z', '1.0 days'],
    ['2026-01-01T10:00:00Z', '2026-12-31T10:00:00Z', '364.0 days'],
    ['2007-01-01T00:00:00Z', '2025-11-11T09:36:00Z', '18.9 years'],
    // same instant written in two offsets
    ['2026-01-01T10:00:00+02:00', '2026-01-01T08:00:00Z', '0.0 h'],
  ])('elapsed from %s to %s reads %s', (a, b, out) => expect(elapsed(a, b)).toBe(out));
});

test.each([
  ['src/main.rs', 20, 'src/main.rs'],
  ['src/parser/expressions/binary.rs', 20, 'src/parse…/binary.rs'],
  ['src/a-file-name-longer-than-the-room.rs', 16, '…han-the-room.rs'],
  ['no-slash-but-far-too-long.txt', 12, '…oo-long.txt'],
])('%s cut to %d characters reads %s', (path, max, out) => {
  expect(cutMiddle(path, max)).toBe(out);
  expect([...cutMiddle(path, max)].length).toBeLessThanOrEqual(max);
});

describe('repository names', () => {
  test.each([
    ['BurntSushi/ripgrep', 'ripgrep', 'https://github.com/BurntSushi/ripgrep'],
    ['owner/name (fork of x)', 'name', 'https://github.com/owner/name'],
    ['my-folder', 'my-folder', null],
    ['/home/me/code/thing', 'thing', null],
    ['a/b/c', 'c', null],
    ['trailing/', 'trailing/', null],
    ['own er/name', 'own', null],
  ])('%s: short name %s, link %s', (repo, short, href) => {
    expect(shortName(repo)).toBe(short);
    expect(repoAddress(repo)).toBe(href);
  });
});
