import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from '../../testkit/chromium.ts';

// Pixels read back from the instanced stroke and ellipse programs.
let browser: Browser;
let page: Page;

beforeAll(async () => {
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 400, height: 300 } });
  await page.goto(`${inject('siteUrl')}/tests/scene/index.html`);
  await page.waitForFunction(() => document.body.dataset.ready === '1');
});

afterAll(async () => {
  await browser?.close();
});

type Case = Parameters<Window['sceneFixture']['surface']>[0];
const draw = (c: Case) => page.evaluate((arg) => window.sceneFixture.surface(arg), c);

describe('draw surface', () => {
  it('paints every stroke under every ellipse, whatever the order of the calls', async () => {
    const r = await draw({
      width: 100,
      height: 100,
      ellipses: [[50, 50, 20, 20, 0, 0, 255, 1, 0]],
      capsules: [[10, 50, 90, 50, 6, 255, 0, 0, 1, 0]],
      probes: [
        [50, 50],
        [15, 50],
      ],
    });
    const [centre, stroke] = r.probes;
    expect(centre).toEqual([0, 0, 255, 255]);
    expect(stroke[0]).toBeGreaterThan(150);
    expect(stroke[2]).toBe(0);
    expect(r.draws).toEqual([1, 1]);
  });

  it('issues no stroke draw without strokes, and drops alpha 0.002 but keeps 0.0021', async () => {
    const r = await draw({
      width: 50,
      height: 50,
      capsules: [[10, 10, 40, 10, 2, 0, 0, 0, 0.002, 0]],
      ellipses: [
        [25, 25, 10, 10, 0, 0, 0, 0.0021, 0],
        [25, 25, 10, 10, 0, 0, 0, 0.002, 0],
      ],
      probes: [[25, 25]],
    });
    expect(r.counts).toEqual({ capsules: 0, ellipses: 1 });
    expect(r.draws).toEqual([1]);
  });

  it.each([
    [0, false],
    [1, true],
  ])(
    'chained half-transparent segments with round ends %d darken the joint: %s',
    async (round, darker) => {
      const r = await draw({
        width: 200,
        height: 60,
        capsules: [
          [20, 30, 100, 30, 5, 0, 0, 0, 0.5, round],
          [100, 30, 180, 30, 5, 0, 0, 0, 0.5, round],
        ],
        probes: [
          [60, 30],
          [100, 30],
          [99, 30],
        ],
      });
      const [mid, joint, before] = r.probes.map((p) => p[3]);
      if (darker) {
        expect(joint).toBeGreaterThan(mid + 40);
      } else {
        expect(Math.abs(joint - mid)).toBeLessThanOrEqual(1);
        expect(Math.abs(before - mid)).toBeLessThanOrEqual(1);
      }
    },
  );

  it('grows the stroke batch past 4096 and draws all 4097 strokes', async () => {
    const capsules: number[][] = [];
    const probes: number[][] = [];
    for (let i = 0; i < 4098; i++) {
      const x = (i % 128) * 2 + 0.5;
      const y = Math.floor(i / 128) * 2 + 0.5;
      if (i < 4097) capsules.push([x, y, x, y, 0.6, 255, 0, 0, 1, 1]);
      probes.push([x - 0.5, y - 0.5]);
    }
    const r = await draw({ width: 256, height: 70, capsules, probes });
    expect(r.capacity).toBe(8192);
    expect(r.draws).toEqual([4097]);
    const lit = r.probes.map((p) => p[3] > 100);
    expect(lit.slice(0, 4097).every(Boolean)).toBe(true);
    expect(lit[4097]).toBe(false);
  });

  it('floors thin strokes at 0.6 device px and pays in alpha, unshaded', async () => {
    const r = await draw({
      width: 60,
      height: 20,
      capsules: [[5, 10, 55, 10, 0.3, 200, 100, 50, 1, 0]],
      probes: [[30, 10]],
    });
    const [[red, green, blue, a]] = r.probes;
    // Coverage at the centreline of a 0.6 px half-width, times 0.3 / 0.6.
    expect(a).toBeGreaterThan(40);
    expect(a).toBeLessThan(140);
    // Unshaded: the colour asked for, premultiplied.
    expect(red / a).toBeCloseTo(200 / 255, 1);
    expect(green / a).toBeCloseTo(100 / 255, 1);
    expect(blue / a).toBeCloseTo(50 / 255, 1);
  });

  it('shades a thick stroke as a tube lit from the upper left', async () => {
    const r = await draw({
      width: 60,
      height: 40,
      capsules: [[5, 20, 55, 20, 6, 128, 128, 128, 1, 0]],
      probes: [
        [30, 16],
        [30, 24],
      ],
    });
    const [upper, lower] = r.probes;
    expect(upper[0]).toBeGreaterThan(lower[0] + 20);
  });

  it('draws halos brightest at the centre and rims only on the outline', async () => {
    const r = await draw({
      width: 120,
      height: 60,
      glows: [[30, 30, 20, 0, 0, 0, 1]],
      ellipses: [
        [90, 30, 20, 20, 0, 0, 0, 1, 2],
        [60, 5, 0.1, 0.1, 0, 0, 0, 1, 0],
      ],
      probes: [
        [30, 30],
        [40, 30],
        [49, 30],
        [90, 30],
        [110, 30],
      ],
    });
    const [centre, half, edge, ringInside, ring] = r.probes.map((p) => p[3]);
    expect(centre).toBeGreaterThan(230);
    expect(half).toBeGreaterThan(55);
    expect(half).toBeLessThan(75);
    expect(edge).toBeLessThan(3);
    expect(ringInside).toBe(0);
    expect(ring).toBeGreaterThan(200);
  });

  it('sizes the drawing buffer in device pixels', async () => {
    const r = await draw({ width: 801, height: 601, dpr: 1.5, probes: [] });
    expect(r.size).toEqual([1202, 902]);
  });
});
