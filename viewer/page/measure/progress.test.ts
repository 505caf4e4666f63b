import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { fractionOf, progressText, readProgressLine, timeLeft } from './progress.ts';

// One line of each form the engine prints, shared with the engine's, the host's and the server's tests.
const samples = JSON.parse(
  readFileSync(new URL('../../../engine/tests/progress-lines.json', import.meta.url), 'utf8'),
) as {
  lines: {
    line: string;
    kind: string;
    step?: string;
    done?: number;
    total?: number;
    percent?: number;
  }[];
};

describe('progress lines', () => {
  test.each(samples.lines)('reads the engine line $line', (sample) => {
    const read = readProgressLine(sample.line);
    if (sample.kind === 'step') {
      const { step, done, total } = sample;
      expect(read).toEqual({ kind: 'stage', step, done, total });
    } else if (sample.kind === 'cloning') {
      expect(read).toEqual({ kind: 'cloning', step: 'cloning', percent: String(sample.percent) });
    } else expect(read).toBeNull();
  });

  test.each([
    ['[2/5] commits 1234/5678', { kind: 'stage', step: 'commits', done: 1234, total: 5678 }],
    ['cloning 45%', { kind: 'cloning', step: 'cloning', percent: '45' }],
    ['[2/5] commits', null],
    ['[10/12] commits 1/2', null],
    ['[2/5] two words 1/2', null],
    ['cloning 45 %', null],
    ['[repository] sharkdp/fd', null],
  ])('%s', (line, expected) => {
    expect(readProgressLine(line)).toEqual(expected);
  });

  test('a stage with total 0 shows fraction 0 and no time left', () => {
    const line = readProgressLine('[1/5] files 0/0')!;
    expect(fractionOf(line)).toBe(0);
    expect(progressText(line, 60)).toBe('files: 0 of 0');
  });

  test('texts name the step, group digits and name the download', () => {
    expect(progressText(readProgressLine('[2/5] commits 2500/5000')!, 20)).toBe(
      'commits: 2,500 of 5,000 · about 20 s left',
    );
    expect(progressText(readProgressLine('cloning 90%')!, 9)).toBe(
      'cloning: 90 % downloaded · about 5 s left',
    );
  });
});

describe('time left', () => {
  test.each([
    [0.5, 20, ' · about 20 s left'],
    [0.1, 30, ' · about 5 min left'], // 270 s remaining
    [0.5, 2, ' · about 5 s left'], // 2 s remaining: never under 5
    [0.5, 12.5, ' · about 15 s left'], // 12.5 s: halves up to 15
    [0.5, 89.9, ' · about 90 s left'],
    [0.5, 90, ' · about 2 min left'], // 90 s: 1.5 min, halves up
    [0.02, 30, ''],
    [0.03, 30, ''],
    [1, 30, ''],
  ])('fraction %s after %s s', (fraction, elapsed, expected) => {
    expect(timeLeft(fraction, elapsed)).toBe(expected);
  });
});
