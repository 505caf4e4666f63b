import { describe, expect, it } from 'vitest';
import { gather, historyClock, playbackTime, positionAt } from './playback.ts';
import { parseGold, parseInk } from './theme.ts';

describe('playback', () => {
  it.each([
    [1, 1400],
    [6, 233.33],
    [0.25, 5600],
  ])('at speed %d steps on the first frame past %d ms', (speed, period) => {
    const p = { playing: true, speed, acc: 0 };
    // Frames of 1/100 of the period, then the step lands on the frame that passes it.
    const frame = period / 100;
    let frames = 0;
    while (!gather(p, frame)) frames++;
    expect(frames).toBe(100);
    expect(p.acc).toBe(0);
    const exact = { playing: true, speed, acc: 1400 / speed };
    expect(gather(exact, 0)).toBe(0);
    expect(gather(exact, 0.01)).toBe(1);
  });

  it.each([
    // speed, frame ms, commits due in each of the first frames
    [60, 16, [0, 1, 1, 0, 1, 1, 0]], // a commit per 23.3 ms
    [480, 16, [5, 5, 6, 5, 6, 5, 6]], // 2.92 ms: several a frame, none lost between frames
    [480, 50, [17, 17, 17, 17, 17, 17, 18]], // a slow frame applies more, at the same rate
  ])('at speed %d with frames of %d ms the commits due are %j', (speed, ms, due) => {
    const p = { playing: true, speed, acc: 0 };
    const got = due.map(() => gather(p, ms));
    expect(got).toEqual(due);
    // Over any run of frames the count keeps to the speed, whatever the frame rate.
    const sum = got.reduce((a, b) => a + b, 0);
    expect(Math.abs(sum - (due.length * ms * speed) / 1400)).toBeLessThan(1);
  });

  it.each([
    [1, 16, 16],
    [6, 400, 50], // a stall gives at most 50 ms, as motion does
    [8, 400, 250], // past 6x a slow frame gives up to 250 ms, so slow machines keep the pace
    [480, 10_000, 250],
    [480, -5, 0],
  ])('at speed %d a frame of %d ms gives playback %d ms', (speed, elapsed, ms) => {
    expect(playbackTime(speed, elapsed)).toBe(ms);
  });

  it.each([
    // instant, position: the clock never runs back where author dates do, and waits out a bad one
    [0, 0],
    [10, 1],
    [19, 1],
    [25, 2],
    [30, 5], // the commit dated 15 and the one without a date stand at 30 too
    [1e9, 5],
  ])('by time, the clock at %d reaches position %d', (instant, k) => {
    const clock = historyClock(Float64Array.from([10, 20, 30, 15, Number.NaN]));
    expect([...clock]).toEqual([10, 20, 30, 30, 30]);
    expect(positionAt(clock, instant)).toBe(k);
  });

  it('gathers nothing while paused', () => {
    const p = { playing: false, speed: 1, acc: 100 };
    expect(gather(p, 5000)).toBe(0);
    expect(p.acc).toBe(100);
  });
});

describe('theme variables', () => {
  it.each([
    ['37, 49, 58', [37, 49, 58]],
    [' 214,222 , 224 ', [214, 222, 224]],
    ['214, 222', null],
    ['teal', null],
    ['1, 2, x', null],
    ['', null],
  ])('--canvas-ink %j reads as %j', (value, rgb) => {
    expect(parseInk(value)).toEqual(rgb);
  });

  it.each([
    ['#c9932e', [201, 147, 46]],
    [' #D9A441', [217, 164, 65]],
    ['#fc0', null],
    ['gold', null],
  ])('--gold %j reads as %j', (value, rgb) => {
    expect(parseGold(value)).toEqual(rgb);
  });
});
