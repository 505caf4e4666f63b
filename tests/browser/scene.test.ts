import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { mkdir } from 'node:fs/promises';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from '../../testkit/chromium.ts';

// The Scene driven through its control surface, synthetic pointer events and a stepped clock.
let browser: Browser;
let page: Page;

const AREAS = [
  ['core', '#3a8ea0', 58, 22],
  ['api', '#4a6fc4', 100, 12],
  ['tests', '#5a9a5c', 135, 10],
  ['docs', '#8a6fa0', 162, 12],
  ['tooling', '#8c6f58', 186, 8],
].map(([name, color, r, jitter]) => ({ name, label: name, color, r, jitter, heads: 1, L: 2 }));

const UNITS = [
  ['src/a.rs', 'core'],
  ['src/b.rs', 'core'],
  ['src/c.rs', 'core'],
  ['api/x.rs', 'api'],
  ['tests/t.rs', 'tests'],
  ['docs/readme.md', 'docs'],
].map(([id, area]) => ({ id, area }));

type Change = [number, number, number, number];

function commit(i: number, kind: string, changes: Change[], tc = 0) {
  const add = changes.reduce((s, c) => s + c[1], 0);
  const del = changes.reduce((s, c) => s + c[2], 0);
  const minutes = i * 30;
  const t = `2024-05-06T${String(9 + Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}:00+02:00`;
  return {
    h: `c0ffee${i}`,
    t,
    s: `commit ${i + 1}`,
    kind,
    files: changes.length,
    add,
    del,
    cos: 0,
    hunks: changes.length,
    young: 0,
    tc,
    msg: 0,
    gap: i === 0 ? null : 30,
    changes,
  };
}

const COMMITS = [
  commit(0, 'core', [
    [0, 40, 0, 40],
    [3, 30, 0, 30],
  ]),
  commit(
    1,
    'core',
    [
      [1, 50, 0, 50],
      [4, 20, 0, 20],
    ],
    1,
  ),
  commit(2, 'core', [[2, 60, 0, 60]]),
  commit(3, 'docs', [[5, 30, 0, 30]]),
  commit(4, 'core', [
    [0, 10, 5, 45],
    [1, 5, 5, 50],
  ]),
  commit(
    5,
    'core',
    [
      [3, 10, 0, 40],
      [4, 10, 0, 30],
    ],
    1,
  ),
  // Filed as docs so that its flash on the blue api trail is gold.
  commit(6, 'docs', [[3, 5, 0, 45]]),
  commit(7, 'core', [[2, 5, 5, 60]]),
];

const DOC = {
  repo: 'sample/small',
  units: UNITS,
  areas: AREAS,
  commits: COMMITS,
  signature: { n: 8, hours: [0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, ...Array(11).fill(0)] },
  complexity: COMMITS.map((_, i) => (i >= 2 ? { '2': [12, 3.1, 0] } : {})),
  complexity_as_changes: false,
  validation: {},
  quality: {},
  correction: { added_by_commit: COMMITS.map((c) => c.add), rewritten_by: COMMITS.map(() => []) },
};

beforeAll(async () => {
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 900, height: 700 } });
});

afterAll(async () => {
  await browser?.close();
});

async function open(options: { cap?: number; reducedMotion?: boolean } = {}) {
  await page.goto(`${inject('siteUrl')}/tests/scene/index.html`);
  await page.waitForFunction(() => document.body.dataset.ready === '1');
  return page.evaluate(([doc, opts]) => window.sceneFixture.load(doc as never, opts), [
    DOC,
    options,
  ] as const);
}

/** Pauses at position k and lets every orbit grow in fully. */
async function settleAt(k: number) {
  await page.evaluate((k) => {
    const s = window.sceneFixture.scene();
    if (s.playing()) s.toggle();
    s.setK(k);
    // Fades read the clock itself, so one long frame grows every orbit in.
    window.sceneFixture.tick(1600);
    window.sceneFixture.tick(16);
  }, k);
}

const lastCommit = () => page.evaluate(() => window.sceneFixture.commits.at(-1)!);
const lastHeld = () => page.evaluate(() => window.sceneFixture.held.at(-1));

/** The GPU canvas near the head of a unit's trail (its 16th sample). */
const trailPixel = (u: number) =>
  page.evaluate((u) => {
    const s = window.sceneFixture.samples(u)!;
    return window.sceneFixture.pixel(s[45], s[46]);
  }, u);

describe('scene driver', () => {
  it('clamps positions and reports every one of them, even an unchanged one', async () => {
    const N = await open();
    expect(N).toBe(8);
    expect(await lastCommit()).toEqual({ k: 0, h: null, alive: [] });
    await page.evaluate(() => window.sceneFixture.scene().setK(-5));
    expect((await lastCommit()).k).toBe(0);
    await page.evaluate(() => window.sceneFixture.scene().setK(11));
    expect(await lastCommit()).toMatchObject({ k: 8, h: 'c0ffee7' });
    await page.evaluate(() => window.sceneFixture.scene().step(-3));
    expect(await lastCommit()).toMatchObject({ k: 5, alive: [0, 3, 1, 4, 2, 5] });
    const count = await page.evaluate(() => window.sceneFixture.commits.length);
    await page.evaluate(() => window.sceneFixture.scene().setK(5));
    expect(await page.evaluate(() => window.sceneFixture.commits.length)).toBe(count + 1);
  });

  it('plays a commit per 1400 ms of frame time, faster with speed, and stops one period after the end', async () => {
    await open();
    await page.evaluate(() => window.sceneFixture.tick(50, 28));
    expect((await lastCommit()).k).toBe(0);
    await page.evaluate(() => window.sceneFixture.tick(50));
    expect((await lastCommit()).k).toBe(1);
    // A stalled frame counts for 50 ms at most.
    await page.evaluate(() => window.sceneFixture.tick(10_000));
    expect((await lastCommit()).k).toBe(1);
    // 50 ms gathered so far; at speed 6 a step needs more than 233.3 ms.
    await page.evaluate(() => {
      window.sceneFixture.scene().setSpeed(6);
      window.sceneFixture.tick(50, 3);
    });
    expect((await lastCommit()).k).toBe(1);
    await page.evaluate(() => window.sceneFixture.tick(50));
    expect((await lastCommit()).k).toBe(2);
    await page.evaluate(() => {
      window.sceneFixture.scene().setK(8);
      window.sceneFixture.tick(50, 6);
    });
    expect(await page.evaluate(() => window.sceneFixture.scene().playing())).toBe(false);
    expect(await page.evaluate(() => window.sceneFixture.scene().toggle())).toBe(true);
    expect((await lastCommit()).k).toBe(0);
  });

  it('flashes the changed orbit in the bead colour only when stepping forward by one', async () => {
    await open();
    await settleAt(6);
    const calm = await trailPixel(3);
    await page.evaluate(() => {
      window.sceneFixture.scene().step(1);
      window.sceneFixture.tick(16);
    });
    const flash = await trailPixel(3);
    expect(calm[0]).toBeLessThan(90);
    expect(flash[0]).toBeGreaterThan(calm[0] + 40);
    for (const move of ['step(-1)', 'setK(8)']) {
      await page.evaluate((move) => {
        window.sceneFixture.tick(50, 30);
        const s = window.sceneFixture.scene();
        if (move === 'step(-1)') s.step(-1);
        else s.setK(8);
        window.sceneFixture.tick(16);
      }, move);
      expect((await trailPixel(3))[0]).toBeLessThan(90);
    }
  });

  it('lets every orbit fade in again from the centre after restart', async () => {
    await open();
    await settleAt(8);
    await page.evaluate(() => {
      const s = window.sceneFixture.scene();
      s.restart();
      s.setK(8);
      s.toggle();
      window.sceneFixture.tick(16);
    });
    const { knots } = await page.evaluate(() => window.sceneFixture.scene().marksOf());
    expect(knots).toHaveLength(6);
    // Almost no fade yet: every knot is close to the projected origin (450, 350).
    for (const k of knots) expect(Math.hypot(k.x - 450, k.y - 350)).toBeLessThan(60);
  });
});

describe('pointing', () => {
  it('holds a trail within 15 px and not at 15.1, and reports its numbers', async () => {
    await open();
    await settleAt(8);
    const spot = await page.evaluate(() => window.sceneFixture.pointsNear(5, 14.99, 15.1));
    expect(spot).not.toBeNull();
    await page.evaluate(({ far }) => {
      window.sceneFixture.pointer('pointermove', far.x, far.y);
      window.sceneFixture.tick(16);
    }, spot!);
    expect(await page.evaluate(() => window.sceneFixture.held.length)).toBe(0);
    await page.evaluate(({ near }) => {
      window.sceneFixture.pointer('pointermove', near.x, near.y);
      window.sceneFixture.tick(16, 2);
    }, spot!);
    const held = await page.evaluate(() => window.sceneFixture.held);
    expect(held).toHaveLength(2);
    expect(held[1]).toMatchObject({
      unit: 5,
      pinned: false,
      id: 'docs/readme.md',
      area: 'docs',
      lines: 30,
      cc: null,
      partners: [],
    });
    const head = await page.evaluate(() => window.sceneFixture.scene().headOf(5));
    expect([held[1]!.x, held[1]!.y]).toEqual([head!.x, head!.y]);
    await page.evaluate(() => {
      window.sceneFixture.pointer('pointerleave', 0, 0);
      window.sceneFixture.tick(16, 2);
    });
    expect(await page.evaluate(() => window.sceneFixture.held.slice(2))).toEqual([null]);
  });

  it('pins on a click, keeps the pin while the pointer moves away, and unpins on the next click', async () => {
    await open();
    await settleAt(8);
    const spot = (await page.evaluate(() => window.sceneFixture.pointsNear(4, 5, 6)))!;
    await page.evaluate(({ near }) => {
      const f = window.sceneFixture;
      f.pointer('pointermove', near.x, near.y);
      f.tick(16);
      f.pointer('pointerdown', near.x, near.y, { button: 0 });
      f.tick(16);
      f.pointer('pointerup', near.x, near.y, { button: 0 });
      f.tick(16);
      f.pointer('pointermove', 5, 5);
      f.tick(16, 3);
    }, spot);
    const held = await lastHeld();
    expect(held).toMatchObject({ unit: 4, pinned: true, id: 'tests/t.rs' });
    // The tests file changed once with src/b.rs, then once with the api file.
    expect(held!.partners).toEqual([
      { id: 'src/b.rs', times: 1 },
      { id: 'api/x.rs', times: 1 },
    ]);
    await page.evaluate(() => {
      const f = window.sceneFixture;
      f.pointer('pointerdown', 5, 5, { button: 0 });
      f.pointer('pointerup', 5, 5, { button: 0 });
      f.tick(16, 2);
    });
    expect(await lastHeld()).toBeNull();
  });

  it('highlights a commit: its units stay bright, the others dim, its bead gets a ring', async () => {
    await open();
    await settleAt(8);
    const alphaAt = (x: number, y: number) =>
      page.evaluate(([x, y]) => window.sceneFixture.pixel(x, y)[3], [x, y]);
    const { knots, beads } = await page.evaluate(() => window.sceneFixture.scene().marksOf());
    const knot = (u: number) => knots.find((k) => k.i === u)!;
    const bead = beads[1];
    const ringX = bead.x + Math.max(bead.rx, bead.ry) + 5;
    const ringBefore = await alphaAt(ringX, bead.y);
    await page.evaluate(() => {
      window.sceneFixture.scene().hoverCommit(1);
      window.sceneFixture.tick(16);
    });
    expect(await alphaAt(knot(1).x, knot(1).y)).toBeGreaterThan(200);
    expect(await alphaAt(knot(5).x, knot(5).y)).toBeLessThan(120);
    expect(await alphaAt(ringX, bead.y)).toBeGreaterThan(ringBefore + 30);
    await page.evaluate(() => {
      window.sceneFixture.scene().hoverCommit(null);
      window.sceneFixture.tick(16);
    });
    expect(await alphaAt(knot(5).x, knot(5).y)).toBeGreaterThan(150);
  });
});

describe('motion and context loss', () => {
  it('stills the held orbit and pauses auto-spin while the others keep turning', async () => {
    await open({ reducedMotion: false });
    await settleAt(8);
    const spot = (await page.evaluate(() => window.sceneFixture.pointsNear(5, 3, 4)))!;
    const heads = await page.evaluate(({ near }) => {
      const f = window.sceneFixture;
      const s = f.scene();
      s.spin(true);
      f.pointer('pointermove', near.x, near.y);
      f.tick(16);
      const before = [s.headOf(5)!, s.headOf(3)!];
      f.tick(50, 10);
      return { before, after: [s.headOf(5)!, s.headOf(3)!], held: f.held.at(-1)?.unit };
    }, spot);
    expect(heads.held).toBe(5);
    expect(heads.after[0]).toEqual(heads.before[0]);
    expect(heads.after[1]).not.toEqual(heads.before[1]);
  });

  it('keeps running its frames after the GPU context is lost', async () => {
    await open();
    await settleAt(8);
    await page.evaluate(() => {
      const cv = document.getElementById('cv') as HTMLCanvasElement;
      cv.getContext('webgl2')!.getExtension('WEBGL_lose_context')!.loseContext();
    });
    // The loss event arrives as a task of its own.
    await page.waitForTimeout(50);
    const result = await page.evaluate(() => {
      const f = window.sceneFixture;
      f.scene().setK(3);
      f.tick(16, 3);
      const tx = document.getElementById('tx') as HTMLCanvasElement;
      const data = tx.getContext('2d')!.getImageData(0, 0, tx.width, tx.height).data;
      let text = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) text++;
      return { k: f.commits.at(-1)!.k, text, instances: f.instances().length };
    });
    expect(result.k).toBe(3);
    expect(result.text).toBeGreaterThan(50);
    expect(result.instances).toBe(0);
  });
});

describe('stage size', () => {
  it('sizes both drawing buffers in device pixels from the stage', async () => {
    const dense = await browser.newPage({
      viewport: { width: 801, height: 601 },
      deviceScaleFactor: 1.5,
    });
    try {
      await dense.goto(`${inject('siteUrl')}/tests/scene/index.html`);
      await dense.waitForFunction(() => document.body.dataset.ready === '1');
      const sizes = await dense.evaluate((doc) => {
        window.sceneFixture.load(doc as never);
        window.sceneFixture.tick(16);
        const cv = document.getElementById('cv') as HTMLCanvasElement;
        const tx = document.getElementById('tx') as HTMLCanvasElement;
        return [cv.width, cv.height, tx.width, tx.height, cv.style.width, tx.style.height];
      }, DOC);
      expect(sizes).toEqual([1202, 902, 1202, 902, '801px', '601px']);
    } finally {
      await dense.close();
    }
  });
});

describe('pointer controls', () => {
  it('pans by exactly the pointer motion with Shift, and wheel-zooms without scrolling', async () => {
    await open();
    await settleAt(8);
    const r = await page.evaluate(() => {
      const f = window.sceneFixture;
      const s = f.scene();
      const before = s.marksOf().knots;
      f.pointer('pointerdown', 300, 300, { shiftKey: true });
      f.pointer('pointermove', 337, 281, { shiftKey: true });
      f.pointer('pointerup', 337, 281, { shiftKey: true });
      f.tick(16);
      const panned = s.marksOf().knots;
      const wheel = new WheelEvent('wheel', {
        deltaY: -100,
        clientX: 487,
        clientY: 331,
        cancelable: true,
      });
      document.getElementById('stage')!.dispatchEvent(wheel);
      f.tick(16);
      const zoomed = s.marksOf().knots;
      return { before, panned, zoomed, prevented: wheel.defaultPrevented };
    });
    r.panned.forEach((k, i) => {
      expect(k.x - r.before[i].x).toBeCloseTo(37, 6);
      expect(k.y - r.before[i].y).toBeCloseTo(-19, 6);
    });
    expect(r.prevented).toBe(true);
    // Zooming in about the panned origin (487, 331) pushes every knot away from it.
    r.zoomed.forEach((k, i) => {
      const was = Math.hypot(r.panned[i].x - 487, r.panned[i].y - 331);
      expect(Math.hypot(k.x - 487, k.y - 331)).toBeGreaterThan(was * 1.05);
      expect(k.r).toBeGreaterThan(r.panned[i].r);
    });
  });
});

describe('theme', () => {
  it('re-reads the ink from the page style, keeping it when the variable is malformed', async () => {
    await open();
    await settleAt(8);
    const redText = (ink: string) =>
      page.evaluate((ink) => {
        document.body.style.setProperty('--canvas-ink', ink);
        window.sceneFixture.scene().refreshTheme();
        window.sceneFixture.tick(16);
        const tx = document.getElementById('tx') as HTMLCanvasElement;
        const d = tx.getContext('2d')!.getImageData(0, 0, tx.width, tx.height).data;
        let red = 0;
        for (let i = 0; i < d.length; i += 4)
          if (d[i + 3] > 100 && d[i] > 200 && d[i + 1] < 60) red++;
        return red;
      }, ink);
    expect(await redText('37, 49, 58')).toBe(0);
    expect(await redText('240, 10, 10')).toBeGreaterThan(20);
    expect(await redText('10, 10')).toBeGreaterThan(20);
    expect(await redText('ink')).toBeGreaterThan(20);
  });
});

describe('regrouping', () => {
  it('swaps orbits: kept ids keep their place, new ones unfurl with a gold flash and the highlight', async () => {
    await open({ cap: 4 });
    await settleAt(8);
    const before = await page.evaluate(() => window.sceneFixture.scene().marksOf().knots);
    expect(before).toHaveLength(4);
    const events = await page.evaluate(() => window.sceneFixture.commits.length);
    const grouped = await page.evaluate(() => {
      const g = window.sceneFixture.regroup(['core:src']);
      window.sceneFixture.tick(16);
      return g;
    });
    expect(grouped.orbits.map((o) => o.id)).toEqual(UNITS.map((u) => u.id));
    expect(await page.evaluate(() => window.sceneFixture.held.at(-1))).toBeNull();
    expect(await page.evaluate(() => window.sceneFixture.commits.length)).toBe(events + 1);
    expect((await lastCommit()).k).toBe(8);
    const after = await page.evaluate(() => window.sceneFixture.scene().marksOf().knots);
    expect(after).toHaveLength(6);
    // The api orbit was index 1 of the folded document and is index 3 now, in the same place.
    const apiBefore = before.find((k) => k.i === 1)!;
    const apiAfter = after.find((k) => k.i === 3)!;
    expect([apiAfter.x, apiAfter.y]).toEqual([apiBefore.x, apiBefore.y]);
    // New file orbits are at the centre, kept ones dimmed by the 3-s highlight.
    const fresh = after.filter((k) => k.i <= 2);
    for (const k of fresh) expect(Math.hypot(k.x - 450, k.y - 350)).toBeLessThan(30);
    const dimmed = await page.evaluate(({ x, y }) => window.sceneFixture.pixel(x, y)[3], apiAfter);
    expect(dimmed).toBeLessThan(60);
    // Part-way in, the new trails carry the gold flash.
    await page.evaluate(() => window.sceneFixture.tick(50, 12));
    const gold = await trailPixel(0);
    expect(gold[0]).toBeGreaterThan(gold[2]);
    // The highlight ends 3 s after the swap, on the scene's own clock.
    await page.evaluate(() => window.sceneFixture.tick(1000, 3));
    const lit = await page.evaluate(({ x, y }) => window.sceneFixture.pixel(x, y)[3], apiAfter);
    expect(lit).toBeGreaterThan(dimmed + 60);
  });
});

describe('a long history', () => {
  it('draws the end of a corpus-like document', async () => {
    await page.goto(`${inject('siteUrl')}/tests/scene/index.html`);
    await page.waitForFunction(() => document.body.dataset.ready === '1');
    const drawn = await page.evaluate(() => {
      const f = window.sceneFixture;
      f.loadSynthetic(400, 180, { reducedMotion: false });
      const s = f.scene();
      s.toggle();
      s.setK(s.N);
      f.tick(1600);
      f.tick(16.7, 3);
      const { knots, beads } = s.marksOf();
      return { knots: knots.length, beads: beads.length, instances: f.instances() };
    });
    expect(drawn.beads).toBe(400);
    expect(drawn.knots).toBeGreaterThan(50);
    expect(drawn.knots).toBeLessThanOrEqual(100);
    // Helix, strokes, ellipses, beads and the rings over them: five instanced draws, whatever
    // the length of the history; the helix and the beads only as far as the stage shows them.
    expect(drawn.instances).toHaveLength(5);
    expect(drawn.instances[0]).toBeLessThanOrEqual(399 * 4);
    expect(drawn.instances[0] % 4).toBe(0);
    await mkdir('test-artifacts', { recursive: true });
    await page.screenshot({ path: 'test-artifacts/scene-end.png' });
  });
});
