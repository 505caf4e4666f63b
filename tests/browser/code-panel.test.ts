// The code panel on a sample page: "View code" on the held card opens the pinned file at the
// current commit, read from the sample's static code histories.
import { readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { launchChromium } from '../../testkit/chromium.ts';

const SLUG = 'fd';
const K = 40;
const sampleBuilt = existsSync(`build/site/r/${SLUG}/index.html`);

interface Scene {
  setK(k: number): void;
  pin(orbit: number | null): void;
  playing(): boolean;
  toggle(): boolean;
}
/** The page shell exposes its scene as `window.tessaly`; casts are written out inside each
 * evaluated function, which runs in the page and sees nothing of this module. */
type TestWindow = Window & { tessaly: { scene: Scene } };

/** A unit whose text exists at position K, and the commit that last changed it before then. */
async function unitWithText(): Promise<{ unit: number; changedAt: number }> {
  for (let unit = 0; ; unit += 1) {
    const history = JSON.parse(await readFile(`build/site/code/${SLUG}/${unit}.json`, 'utf8'));
    const last = history.snaps.filter((s: { k: number }) => s.k <= K - 1).at(-1);
    if (last && !last.gone && !last.skipped) return { unit, changedAt: last.k };
  }
}

interface Snap {
  k: number;
  lines?: string[];
  edit?: unknown[];
  added?: number[];
  gone?: true;
  skipped?: true;
}

/**
 * A long unit with two text snapshots at least three commits apart, the later one adding lines:
 * positions `quiet` and `quiet + 1` show the first, `next` the second.
 */
async function unitWithQuietStretch(): Promise<{ unit: number; quiet: number; next: number }> {
  for (let unit = 0; ; unit += 1) {
    const snaps: Snap[] = JSON.parse(
      await readFile(`build/site/code/${SLUG}/${unit}.json`, 'utf8'),
    ).snaps;
    const long = (snaps[0].lines?.length ?? 0) >= 60;
    for (let i = 0; long && i + 1 < snaps.length; i += 1) {
      const [a, b] = [snaps[i], snaps[i + 1]];
      const text = (x: Snap) => !x.gone && !x.skipped;
      if (text(a) && text(b) && b.k - a.k >= 3 && (b.added?.length ?? 0) > 0) {
        return { unit, quiet: a.k + 1, next: b.k + 1 };
      }
    }
  }
}

/** Whether the panel's first added or removed row lies inside the body's visible area. */
function firstChangeInView(page: Page): Promise<boolean> {
  return page.evaluate(() => {
    const body = document.querySelector('#code-panel .cp-body')!.getBoundingClientRect();
    const row = document.querySelector('#code-panel .cl.add, #code-panel .cl.del');
    if (!row) return false;
    const box = row.getBoundingClientRect();
    return box.top >= body.top && box.bottom <= body.bottom;
  });
}

let browser: Browser;

beforeAll(async () => {
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

async function samplePage(): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.addInitScript(() => localStorage.setItem('tsy-intro-seen', '1'));
  await page.goto(`${inject('siteUrl')}/r/${SLUG}/`);
  await page.waitForFunction(() => 'tessaly' in window);
  return page;
}

describe.runIf(sampleBuilt)('code panel', () => {
  it('opens at the current commit from "View code" and follows the position', async () => {
    const { unit, changedAt } = await unitWithText();
    const page = await samplePage();
    await page.evaluate((k) => {
      const scene = (window as TestWindow).tessaly.scene;
      if (scene.playing()) scene.toggle();
      scene.setK(k);
    }, K);
    await page.evaluate((u) => (window as TestWindow).tessaly.scene.pin(u), unit);

    const panel = page.locator('#code-panel');
    await panel.waitFor({ state: 'visible' });
    const when = panel.locator('.cp-when');
    await expect
      .poll(() => when.textContent())
      .toMatch(
        new RegExp(`^at commit ${K} · last changed at commit ${changedAt + 1} \\([0-9a-f]{7}\\)$`),
      );
    expect(await panel.locator('.cp-legend .cp-chip').count()).toBe(5);
    expect(await panel.locator('.cp-body .cl').count()).toBeGreaterThan(0);
    expect(await firstChangeInView(page)).toBe(true);

    // Closed, it stays shut for the pinned file until the card's "View code" is used.
    await panel.locator('.cp-x').click();
    await panel.waitFor({ state: 'hidden' });
    await page.locator('#held [data-act="code"]').click();
    await panel.waitFor({ state: 'visible' });
    await expect.poll(() => when.textContent()).toMatch(new RegExp(`^at commit ${K} `));

    await page.evaluate(() => (window as TestWindow).tessaly.scene.setK(0));
    await expect.poll(() => when.textContent()).toBe('not written yet');
    await page.close();
  });

  it('keeps its scroll place while the file stays the same and moves to a new change', async () => {
    const { unit, quiet, next } = await unitWithQuietStretch();
    const page = await samplePage();
    const body = page.locator('#code-panel .cp-body');
    const when = page.locator('#code-panel .cp-when');
    await page.evaluate(
      ([k, u]) => {
        const scene = (window as TestWindow).tessaly.scene;
        if (scene.playing()) scene.toggle();
        scene.setK(k);
        scene.pin(u);
      },
      [quiet, unit],
    );
    await expect.poll(() => when.textContent()).toMatch(new RegExp(`^at commit ${quiet} `));
    await body.evaluate((el) => (el.scrollTop = 0));

    await page.evaluate((k) => (window as TestWindow).tessaly.scene.setK(k), quiet + 1);
    await expect.poll(() => when.textContent()).toMatch(new RegExp(`^at commit ${quiet + 1} `));
    expect(await body.evaluate((el) => el.scrollTop)).toBe(0);

    await page.evaluate((k) => (window as TestWindow).tessaly.scene.setK(k), next);
    await expect.poll(() => when.textContent()).toMatch(new RegExp(`^at commit ${next} `));
    expect(await firstChangeInView(page)).toBe(true);
    await page.close();
  });
});
