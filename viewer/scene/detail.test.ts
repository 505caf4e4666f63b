import { describe, expect, it } from 'vitest';
import { COARSEST, DEFAULT_TUNING, DetailGovernor } from './detail.ts';

/** A governor past its first second of frames. */
function warmed(): DetailGovernor {
  const g = new DetailGovernor();
  feed(g, 16, 100);
  return g;
}

/** Feeds `count` frames of `ms` each and returns the level after every one. */
function feed(g: DetailGovernor, ms: number, count: number): number[] {
  return Array.from({ length: count }, () => g.frame(ms));
}

/** Fast frames until the level steps up; returns the frame time that took. */
function timeToStepUp(g: DetailGovernor): number {
  const from = g.level;
  let spent = 0;
  while (g.level === from) {
    g.frame(16);
    spent += 16;
    if (spent > 10 * DEFAULT_TUNING.upAfterMaxMs) throw new Error('never stepped up');
  }
  return spent;
}

describe('choosing the level of detail from frame intervals', () => {
  it.each([
    [80, [0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3]],
    // Much slower frames, as a long history draws without a GPU: two levels at a time.
    [300, [0, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3]],
    [1500, [0, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3]],
  ])('at frames of %d ms steps down within a few frames, to the coarsest', (ms, levels) => {
    const g = warmed();
    expect(feed(g, 16, 200).every((level) => level === 0)).toBe(true);
    expect(feed(g, ms, 12)).toEqual(levels);
    expect(g.level).toBe(COARSEST);
  });

  it.each([
    ['one long frame among fast ones', [16, 16, 400, 16, 16, 16, 400, 16]],
    ['frames between fast and slow', [40, 45, 30, 50, 48, 33, 40]],
    ['pauses: a hidden page, a film, a clock gone wrong', [16, 6000, 60_000, -3, Number.NaN, 16]],
  ])('keeps full detail through %s', (_, intervals) => {
    const g = warmed();
    expect(intervals.map((ms) => g.frame(ms)).every((level) => level === 0)).toBe(true);
  });

  it('judges nothing in the first second, while the page starts', () => {
    const g = new DetailGovernor();
    expect(feed(g, 300, 4)).toEqual([0, 0, 0, 0]);
    expect(feed(g, 300, 3)).toEqual([0, 0, 2]);
  });

  it('steps back up only after a while of fast frames, and holds between fast and slow', () => {
    const g = warmed();
    feed(g, 300, 12);
    // Frames neither fast nor slow keep the level however long they last.
    feed(g, 40, 1000);
    expect(g.level).toBe(COARSEST);
    // Nor does a pause between fast frames count as time to spare.
    feed(g, 16, 100);
    g.frame(4000);
    feed(g, 16, 50);
    expect(g.level).toBe(COARSEST);
    feed(g, 40, 3);
    const waited = timeToStepUp(g);
    expect(waited).toBeGreaterThanOrEqual(DEFAULT_TUNING.upAfterMs);
    expect(waited).toBeLessThan(DEFAULT_TUNING.upAfterMs + 100);
    expect(g.level).toBe(COARSEST - 1);
    // Frames that are no longer fast in the run of fast ones start the wait again.
    feed(g, 16, 150);
    feed(g, 40, 2);
    feed(g, 16, 150);
    expect(g.level).toBe(COARSEST - 1);
  });

  it('waits twice as long before retrying a step up that did not hold, but not one that did', () => {
    const g = warmed();
    feed(g, 300, 12);
    expect(timeToStepUp(g)).toBeLessThan(3100);
    // Too slow at the finer level: back down, and the next try waits twice as long.
    feed(g, 80, 3);
    expect(g.level).toBe(COARSEST);
    expect(timeToStepUp(g)).toBeGreaterThanOrEqual(6000);
    feed(g, 80, 3);
    expect(timeToStepUp(g)).toBeGreaterThanOrEqual(12_000);
    // This time the finer level holds for longer than a trial before the load comes back.
    feed(g, 40, 300);
    feed(g, 80, 3);
    expect(g.level).toBe(COARSEST);
    expect(timeToStepUp(g)).toBeLessThan(12_100);
  });

  it('never waits longer than the longest wait, however often a step up fails', () => {
    const g = warmed();
    feed(g, 300, 12);
    for (let i = 0; i < 12; i++) {
      timeToStepUp(g);
      feed(g, 80, 3);
    }
    expect(timeToStepUp(g)).toBeLessThan(DEFAULT_TUNING.upAfterMaxMs + 100);
  });
});
