import { describe, expect, it } from 'vitest';
import { View, createCamera } from '../camera/camera.ts';
import { RecordingPainter } from '../testing.ts';
import { drawOrbit, type KnotMark, type OrbitFrame } from './draw.ts';
import {
  advance,
  fadeOf,
  haloRadius,
  knotRadius,
  pulseStrength,
  seedOrbit,
  widthFactor,
  type OrbitState,
} from './orbit.ts';
import { sortFarthestFirst, type DepthEntry } from './order.ts';
import { complexityLevel, complexityRamp } from './ramp.ts';
import { idHash, seededRandom } from './seed.ts';

describe('seeding', () => {
  it('gives the id abc its known hash, draws and orbit', () => {
    expect(idHash('abc')).toBe(304891);
    const draw = seededRandom(304891);
    const draws = [draw(), draw(), draw(), draw(), draw()];
    expect(draws.map((d) => d.toFixed(6))).toEqual([
      '0.834359',
      '0.225521',
      '0.866404',
      '0.343913',
      '0.911241',
    ]);
    const o = seedOrbit('abc', { r: 100, jitter: 12 }, 0);
    expect(o.r).toBeCloseTo(108.0246, 4);
    expect(o.theta).toBeCloseTo(1.41699, 5);
    expect(o.amp).toBe(11);
  });

  it('hashes astral characters by their high surrogate and wraps at 2^32', () => {
    expect(idHash('\u{1F600}')).toBe((7 * 31 + 0xd83d) >>> 0);
    const long = 'src/'.repeat(40) + 'main.rs';
    const h = idHash(long);
    expect(Number.isInteger(h) && h >= 0 && h < 2 ** 32).toBe(true);
  });

  it('is stable per id, unrelated across ids, and keeps radii within the jitter', () => {
    const area = { r: 58, jitter: 22 };
    expect(seedOrbit('src/a.rs', area, 0)).toEqual(seedOrbit('src/a.rs', area, 0));
    const a = seedOrbit('src/a.rs', area, 0);
    const b = seedOrbit('src/b.rs', area, 0);
    expect(Math.abs(a.theta - b.theta)).toBeGreaterThan(1e-3);
    expect(Math.abs(a.z0 - b.z0)).toBeGreaterThan(1e-3);
    for (let i = 0; i < 500; i++) {
      const o = seedOrbit(`unit-${i}`, area, 0);
      expect(o.r).toBeGreaterThanOrEqual(36);
      expect(o.r).toBeLessThanOrEqual(80);
      expect(o.z0).toBeGreaterThanOrEqual(-9);
      expect(o.z0).toBeLessThanOrEqual(9);
    }
  });
});

describe('fade', () => {
  const o = seedOrbit('x', { r: 100, jitter: 0 }, 1000);
  it.each([
    // A frame stamped just before an event-time birth.
    [990, null, 0],
    [1000, null, 0],
    [1750, null, 0.875],
    [2500, null, 1],
    // A death stamped by an event just after the frame's timestamp keeps the fade within 0..1.
    [4990, 5000, 1],
    [5600, 5000, 0.5],
    [6200, 5000, 0],
  ])('at %d ms with death %s is %d', (now, death, fade) => {
    expect(fadeOf({ ...o, death }, now)).toBeCloseTo(fade, 6);
  });
});

describe('knots, widths and pulses', () => {
  it.each([
    [undefined, 2, 0],
    [10, 2 + 3.4 * complexityLevel(10), 0],
    [11, 2.31875, 8.71],
    [40, 5.4, 1.6 * 5.4 + 5],
    [90, 5.4, 1.6 * 5.4 + 5],
  ])('CC %s gives knot %d and halo %d at zoom 1', (cc, kr, hr) => {
    const r = knotRadius(cc === undefined ? 0 : complexityLevel(cc), 1);
    expect(r).toBeCloseTo(kr, 5);
    expect(haloRadius(r, cc)).toBeCloseTo(hr, 5);
  });

  it('follows the zoom for knots', () => {
    expect(knotRadius(1, 2)).toBeCloseTo(10.8, 6);
  });

  it.each([
    [1, 1.0125],
    [100, 2.78],
    [1000, 3.81],
  ])('a unit of %d lines has width factor %d', (lines, m) => {
    expect(widthFactor(lines)).toBeCloseTo(m, 2);
  });

  it.each([
    [8, 0, [112, 122, 128]],
    [-3, 0, [112, 122, 128]],
    [16, 0.25, [128, 112, 112]],
    [24, 0.5, [144, 101, 95]],
    [32, 0.75, [160, 91, 79]],
    [40, 1, [176, 80, 62]],
    [55, 1, [176, 80, 62]],
  ])('ramp at CC %d is level %d, colour %j', (cc, level, rgb) => {
    expect(complexityLevel(cc)).toBe(level);
    expect(complexityRamp(cc)).toEqual(rgb);
  });

  it('flashes at full strength for half of the commit, and decays in about 1.43 s', () => {
    expect(pulseStrength(50, 100)).toBe(1);
    expect(pulseStrength(0, 0)).toBeCloseTo(0.4, 9);
    expect(pulseStrength(10, 100)).toBeCloseTo(0.52, 9);
    const o = seedOrbit('p', { r: 50, jitter: 0 }, 0);
    o.pulse = 1;
    let frames = 0;
    while (o.pulse > 0) {
      advance(o, undefined, 1 / 60, false);
      frames++;
    }
    expect(frames / 60).toBeCloseTo(1.43, 1);
  });

  it.each([
    [undefined, false, 0.05],
    [{ tot: 5, turb: 0, rip: 0, rate: 0.1 }, false, 0.05 + 2.6 * 0.2],
    [{ tot: 5, turb: 0, rip: 0, rate: 0.9 }, false, 2.65],
    [{ tot: 5, turb: 0, rip: 0, rate: 0.9 }, true, 0],
  ])('turns by the touch rate %j (still %s) at %d rad/s', (s, still, speed) => {
    const o = seedOrbit('t', { r: 50, jitter: 0 }, 0);
    const theta = o.theta;
    advance(o, s, 1, still);
    expect(o.theta - theta).toBeCloseTo(speed, 9);
  });
});

function frameFor(o: OrbitState, over: Partial<OrbitFrame> = {}) {
  const cam = createCamera();
  const view = new View(cam);
  view.prepare(940, 940);
  const out = new RecordingPainter();
  const knots: KnotMark[] = [];
  const f: OrbitFrame = {
    view,
    out,
    now: 0,
    held: null,
    segments: 64,
    haloRing: true,
    stateOf: () => ({ tot: 100, turb: 0, rip: 0, rate: 0 }),
    peakOf: () => undefined,
    areaColourOf: () => [10, 20, 30],
    focusOf: () => 0.7,
    tailOf: () => 2,
    samplesOf: () => samples,
    setHead: () => {},
    pushKnot: (i, x, y, r, halo) => knots.push({ i, x, y, r, halo }),
    ...over,
  };
  const samples = new Float64Array(51);
  return { f, out, knots, samples, o };
}

describe('drawing one orbit', () => {
  it('issues nothing at the moment of birth but the held ring', () => {
    const o = seedOrbit('b', { r: 80, jitter: 0 }, 0);
    const { f, out, samples } = frameFor(o, { held: 3 });
    drawOrbit(f, 3, o);
    expect(out.strokes).toEqual([]);
    expect(out.discs.map((d) => [d.rx, d.rim, d.alpha])).toEqual([[9, 1, 0.6]]);
    // Every sample sits at the projected origin.
    for (let i = 0; i < 51; i += 3) expect([samples[i], samples[i + 1]]).toEqual([470, 470]);
  });

  it('runs 64 segments from a thin faint tail to the full-width head, with 17 samples', () => {
    const o = seedOrbit('c', { r: 80, jitter: 0 }, -5000);
    const { f, out, knots, samples } = frameFor(o, { now: 0 });
    drawOrbit(f, 1, o);
    // The first segment, at (1/64)^1.5 of the alpha, is too faint to be stored.
    expect(out.strokes).toHaveLength(63);
    const first = out.strokes[0];
    const last = out.strokes[62];
    const m = widthFactor(100);
    expect(first.hw).toBeCloseTo((m * (0.25 + 0.75 * (2 / 64))) / 2, 9);
    expect(last.hw).toBeCloseTo(m / 2, 9);
    expect(first.alpha).toBeLessThan(0.01);
    expect(last.alpha).toBeGreaterThan(0.5);
    expect(out.strokes.every((s) => !s.round)).toBe(true);
    expect(knots).toHaveLength(1);
    expect([samples[48], samples[49]]).toEqual([last.x1, last.y1]);
    expect([knots[0].x, knots[0].y]).toEqual([last.x1, last.y1]);
  });

  it.each([32, 16, 8])(
    'at %d segments strokes that many and keeps the same samples, head and knot',
    (segments) => {
      const o = seedOrbit('c', { r: 80, jitter: 0 }, -5000);
      const full = frameFor(o, { peakOf: () => 30 });
      drawOrbit(full.f, 1, o);
      const coarse = frameFor(o, { peakOf: () => 30, segments, haloRing: false });
      drawOrbit(coarse.f, 1, o);
      expect(coarse.out.strokes).toHaveLength(segments);
      expect(Array.from(coarse.samples)).toEqual(Array.from(full.samples));
      expect(coarse.knots).toEqual(full.knots);
      const end = (p: RecordingPainter) => {
        const last = p.strokes[p.strokes.length - 1];
        return [last.x1, last.y1, last.hw];
      };
      expect(end(coarse.out)).toEqual(end(full.out));
      // The halo stays; only its ring goes.
      expect(full.out.discs.map((d) => d.soft)).toEqual([true, false, false]);
      expect(coarse.out.discs.map((d) => d.soft)).toEqual([true, false]);
    },
  );

  it('doubles the strokes while it pulses and dims when another unit is in focus', () => {
    const o = seedOrbit('d', { r: 80, jitter: 0 }, -5000);
    o.pulse = 0.5;
    o.pulseColor = [200, 100, 0];
    const bright = frameFor(o, { focusOf: () => 1 });
    drawOrbit(bright.f, 1, o);
    const dim = frameFor(o, { focusOf: () => 0.08 });
    drawOrbit(dim.f, 1, o);
    expect(bright.out.strokes).toHaveLength(126);
    const knotAlpha = (p: RecordingPainter) => p.discs[p.discs.length - 1].alpha;
    expect(knotAlpha(bright.out)).toBeCloseTo(1, 9);
    expect(knotAlpha(dim.out)).toBeCloseTo(0.08, 9);
  });

  it('puts a hot halo and rim under a knot of CC 11', () => {
    const o = seedOrbit('e', { r: 80, jitter: 0 }, -5000);
    const { f, out } = frameFor(o, { peakOf: () => 11, focusOf: () => 1 });
    drawOrbit(f, 1, o);
    const [halo, rim, knot] = out.discs;
    expect(halo.soft).toBe(true);
    expect(halo.rx).toBeCloseTo(8.71, 9);
    expect(halo.rgb).toEqual([176, 80, 62]);
    expect(rim.rx).toBeCloseTo(0.78 * 8.71, 9);
    expect(rim.rim).toBe(1.1);
    expect(knot.rx).toBeCloseTo(2.31875, 9);
  });
});

describe('drawing order', () => {
  it('sorts the listed orbits farthest first, ties in map order, leaving the rest alone', () => {
    const o = seedOrbit('o', { r: 1, jitter: 0 }, 0);
    const entries: DepthEntry[] = [
      [0, 1],
      [1, 5],
      [2, 1],
      [3, -2],
      [4, 5],
      [5, 99],
    ].map(([u, depth]) => ({ u, o, depth }));
    sortFarthestFirst(entries, 5);
    expect(entries.map((e) => e.u)).toEqual([1, 4, 0, 2, 3, 5]);
  });
});
