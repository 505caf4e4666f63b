import { describe, expect, test } from 'vitest';
import { bandAt, controlsWindow } from './window.ts';

describe('the window a document is judged over', () => {
  const band = Array.from({ length: 172 }, () => [0, 0.3] as const);

  test.each([
    // commits, record, judged, cut
    [100, { commits: 172 }, 100, false],
    [172, { commits: 172 }, 172, false],
    [3000, { commits: 172 }, 172, true],
    [3000, { overBand: band }, 172, true], // an older record: its band's length
    [3000, {}, 3000, false], // nothing says how far the controls go
  ])('%d commits against %j: the first %d, cut %s', (total, ctl, judged, cut) => {
    expect(controlsWindow(total, ctl)).toMatchObject({ total, judged, cut });
  });

  test.each([
    [0, [0, 0.3]],
    [171, [0, 0.3]],
    [172, null],
    [2999, null],
  ])('the band at commit index %d is %j', (i, range) => {
    expect(bandAt({ overBand: band }, i)).toEqual(range);
  });
});
