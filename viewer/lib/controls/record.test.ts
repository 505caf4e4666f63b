import { describe, expect, test } from 'vitest';
import { complexityTimeline } from '../../../document/complexity.ts';
import type { FullComplexityEntry } from '../../../document/types.ts';
import { controlsRecord, parseControls } from './record.ts';

// Triples are [peak, mean, long functions]; a peak over 10 is over the limit.
const over = [12, 4, 0] as [number, number, number];
const under = [3, 2, 0] as [number, number, number];

function control(name: string, quality: object, entries: FullComplexityEntry[]) {
  return { name, quality, complexity: complexityTimeline(entries, false, entries.length, 2) };
}

describe('the controls record', () => {
  const a = control('a', { fnlen_p90: 25, comment_ratio: 0.146, dup_6line: 0 }, [
    {},
    { '0': under },
    { '0': over, '1': under },
    { '0': over, '1': over },
    { '0': over, '1': over },
  ]);
  const b = control('b', { fnlen_p90: 79, comment_ratio: 0.033, dup_6line: 'lots' }, [
    { '0': under },
    { '0': under },
    { '0': under, '1': under },
    { '0': under, '1': under },
    { '0': [3, 1, 0] },
  ]);
  const c = control('c', { fnlen_p90: 40 }, [{ '0': over }, { '0': over }]);
  const record = controlsRecord([a, b, c]);

  test('quality ranges span the controls that have the value', () => {
    expect(record.names).toEqual(['a', 'b', 'c']);
    expect(record.commits).toBe(2); // the stretch every control covers: c's
    expect(record.fnlen_p90).toEqual([25, 79]);
    expect(record.comment_ratio).toEqual([0.033, 0.146]);
    // b's "lots" is no number: only a is left
    expect(record.dup_6line).toEqual([0, 0]);
    expect(record).not.toHaveProperty('depth_p90');
  });

  test('the band leaves a control out where it has no share yet or its history ended', () => {
    expect(record.overBand).toEqual([
      [0, 1], // a has no parsed file at the first commit
      [0, 1],
      [0, 0.5], // c's history is over
      [0, 1],
      [0, 1],
    ]);
    const silent = control('d', {}, [{}, { '0': over }]);
    expect(controlsRecord([silent]).overBand).toEqual([null, [1, 1]]);
  });

  test('the trend spans the controls that have one', () => {
    // a: first fifth (1 commit) has no value, so no trend; c is flat; b falls from 2 to 1
    expect(record.cc_trend).toEqual([-0.5, 0]);
    expect(controlsRecord([a])).not.toHaveProperty('cc_trend');
  });
});

describe('parsing the record on the page', () => {
  test('keeps well-formed ranges and drops everything else', () => {
    const text = JSON.stringify({
      fnlen_p90: [25, 79],
      depth_p90: [5, 4],
      dup_6line: [0, 'x'],
      comment_ratio: [0.1],
      cc_trend: [-0.05, 0.55],
      overBand: [[0, 0], null, [0.1, 'a'], [0, 0.3]],
      names: ['rg', 7, 'fd'],
      commits: 172,
    });
    expect(parseControls(text)).toEqual({
      fnlen_p90: [25, 79],
      cc_trend: [-0.05, 0.55],
      overBand: [[0, 0], null, null, [0, 0.3]],
      names: ['rg', 'fd'],
      commits: 172,
    });
  });

  test.each([null, '', '{', '[1,2]', 'null', '"x"', '{"commits":1.5}', '{"commits":0}'])(
    '%j gives an empty record',
    (text) => {
      expect(parseControls(text)).toEqual({});
    },
  );
});
