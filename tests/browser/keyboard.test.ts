// The viewer from the keyboard alone, and in a window too narrow for both panels.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchChromium } from '../../testkit/chromium.ts';
import { scrubTo } from './gestures.ts';
import { openViewer } from './open-viewer.ts';

let browser: Browser;

beforeAll(async () => {
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

const focusedId = (page: Page) => page.evaluate(() => document.activeElement?.id ?? '');

/** Presses Tab until `done` holds for the focused element; the number of presses, or -1. */
async function tabUntil(page: Page, done: (page: Page) => Promise<boolean>, most = 40) {
  for (let n = 1; n <= most; n++) {
    await page.keyboard.press('Tab');
    if (await done(page)) return n;
  }
  return -1;
}

test('from the top, Tab reaches Play in under 15 presses', async () => {
  const { context, page } = await openViewer(browser, '/');
  const presses = await tabUntil(page, async (p) => (await focusedId(p)) === 'play');
  expect(presses).toBeGreaterThan(0);
  expect(presses).toBeLessThan(15);
  await context.close();
});

test('a Units row pins with Enter, "View code" opens the code panel, Escape lets go', async () => {
  const { context, page } = await openViewer(browser, '/');
  await scrubTo(page, 60);
  // the right tab row is one stop; its arrows choose the tab and leave the position alone
  await tabUntil(page, (p) =>
    p.evaluate(() => document.activeElement?.getAttribute('data-tab') === 'time'),
  );
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
  expect(await page.evaluate(() => document.activeElement?.getAttribute('data-tab'))).toBe('files');
  expect(await page.locator('#tl').textContent()).toBe(`commit 60 of ${await n(page)}`);

  await page.keyboard.press('Tab');
  const row = await page.evaluate(() => {
    const el = document.activeElement as HTMLElement;
    return { unit: el.dataset.u, id: el.querySelector('.f-name')?.textContent };
  });
  expect(row.unit).toBeDefined();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  expect(await page.evaluate(() => (document.activeElement as HTMLElement).dataset.u)).toBe(
    row.unit,
  );
  await page.keyboard.press('Enter');
  await page.locator('#held.pinned').waitFor({ state: 'visible' });
  expect(await page.locator('#held-id').textContent()).toBe(row.id);

  // shut the code panel the pin opened; past the list's Copy and Save CSV, "View code" is the
  // next stop and opens it again
  await page.locator('#code-panel').waitFor({ state: 'visible' });
  await page.locator('#code-panel .cp-x').click();
  await page.locator(`#files [data-u="${row.unit}"]`).focus();
  for (const control of ['Copy', 'Save CSV']) {
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe(control);
  }
  await page.keyboard.press('Tab');
  expect(await page.evaluate(() => document.activeElement?.getAttribute('data-act'))).toBe('code');
  await page.keyboard.press('Enter');
  await page.locator('#code-panel').waitFor({ state: 'visible' });

  await page.keyboard.press('Escape');
  await page.locator('#held').waitFor({ state: 'hidden' });
  expect(await page.locator('#code-panel').isVisible()).toBe(false);
  expect(await page.evaluate(() => (document.activeElement as HTMLElement).dataset.u)).toBe(
    row.unit,
  );
  await context.close();
});

const n = (page: Page) => page.evaluate(() => window.tessaly!.scene.N);

test('at 700 px one panel opens at a time and the focus never leaves the window', async () => {
  // reduced motion: the panels take their places at once instead of sliding
  const { context, page } = await openViewer(browser, '/', { width: 700, reducedMotion: true });
  await page.evaluate(() => {
    localStorage.setItem('tsy-panel-left', 'open');
    localStorage.setItem('tsy-panel-right', 'open');
  });
  await page.reload();
  await page.waitForFunction(() => 'tessaly' in window);
  const shut = () =>
    page.evaluate(() =>
      ['left', 'right'].map((id) => document.getElementById(id)!.classList.contains('shut')),
    );
  expect(await shut()).toEqual([true, false]);
  await page.evaluate(() => {
    const scene = window.tessaly!.scene;
    const set = scene.setCovered.bind(scene);
    const calls: number[][] = ((window as unknown as { covered: number[][] }).covered = []);
    scene.setCovered = (left, right) => {
      calls.push([left, right]);
      set(left, right);
    };
  });
  await page.locator('#left .handle').click();
  expect(await shut()).toEqual([false, true]);
  // the Scene keeps its hour labels clear of the panel now open
  expect(
    await page.evaluate(() => (window as unknown as { covered: number[][] }).covered.at(-1)),
  ).toEqual([656, 0]);

  const outside: string[] = [];
  const seen = new Set<string>();
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      if (!el || el === document.body) return null;
      const r = el.getBoundingClientRect();
      const name = `${el.tagName.toLowerCase()}#${el.id}.${el.className}[${el.textContent?.slice(0, 20)}]`;
      // wholly inside across; a tab panel taller than the window need only show in part
      const inside = r.left >= 0 && r.right <= innerWidth && r.bottom > 0 && r.top < innerHeight;
      return { name, inside };
    });
    if (!focused) continue;
    if (seen.has(focused.name)) break;
    seen.add(focused.name);
    if (!focused.inside) outside.push(focused.name);
  }
  expect(seen.size).toBeGreaterThan(5);
  expect(outside).toEqual([]);
  await context.close();
});
