// The held card on a real sample with both panels open: it never takes the click meant for the
// trail it names, and its rows stay inside it however long a partner's path.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchChromium } from '../../testkit/chromium.ts';
import { scrubTo } from './gestures.ts';
import { openViewer, settledHeads } from './open-viewer.ts';
import { LONG_PATH } from './page-fixtures.ts';

let browser: Browser;

beforeAll(async () => {
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

/** Whether the card shows its trail pinned within a few frames. */
const pinnedSoon = (page: Page) =>
  page
    .waitForFunction(() => document.getElementById('held')!.classList.contains('pinned'), null, {
      polling: 'raf',
      timeout: 3000,
    })
    .then(
      () => true,
      () => false,
    );

/** Whether a point lies on the shown card or in the margin where the card holds its trail. */
const onCard = (page: Page, x: number, y: number) =>
  page.evaluate(
    ([x, y]) => {
      const card = document.getElementById('held')!;
      const r = card.getBoundingClientRect();
      return (
        !card.hidden && x > r.left - 48 && x < r.right + 48 && y > r.top - 48 && y < r.bottom + 48
      );
    },
    [x, y],
  );

/** The heads inside the free stage between the panels, `count` of them spread left to right. */
async function spreadHeads(page: Page, count: number) {
  const left = (await page.locator('#left').boundingBox())!;
  const right = (await page.locator('#right').boundingBox())!;
  const foot = (await page.locator('#foot').boundingBox())!;
  const inside = (await settledHeads(page))
    .filter(
      (h) => h.x > left.x + left.width + 20 && h.x < right.x - 20 && h.y > 80 && h.y < foot.y - 20,
    )
    .sort((a, b) => a.x - b.x);
  expect(inside.length).toBeGreaterThanOrEqual(count);
  return Array.from({ length: count }, (_, i) => inside[Math.floor((i * inside.length) / count)]);
}

test('a click on a trail head pins it, wherever the head lies between the open panels', async () => {
  const { context, page } = await openViewer(browser, '/', { reducedMotion: true });
  expect(await page.locator('#left').getAttribute('class')).not.toContain('shut');
  expect(await page.locator('#right').getAttribute('class')).not.toContain('shut');
  await scrubTo(page, await page.evaluate(() => window.tessaly!.scene.N));
  const heads = await spreadHeads(page, 20);
  const missed: number[] = [];
  for (const head of heads) {
    // a card left from the head before would take the pointer on its way: let it go first
    if (await onCard(page, head.x, head.y)) {
      await page.mouse.move(200, 450);
      await page.locator('#held').waitFor({ state: 'hidden' });
    }
    await page.mouse.move(head.x - 3, head.y + 2);
    await page.mouse.move(head.x, head.y);
    await page.waitForFunction(
      () => {
        const card = document.getElementById('held')!;
        return !card.hidden && !card.classList.contains('pinned');
      },
      null,
      { polling: 'raf' },
    );
    await page.mouse.click(head.x, head.y);
    if (!(await pinnedSoon(page))) missed.push(head.unit);
    // let go; the pinned file's code panel closes with it
    await page.evaluate(() => window.tessaly!.scene.pin(null));
    await page.locator('#code-panel').waitFor({ state: 'hidden' });
  }
  expect(missed).toEqual([]);
  await context.close();
}, 120_000);

test('a 200-character partner path stays inside the card, cut in the middle, its count beside it', async () => {
  const { context, page } = await openViewer(browser, '/tests/page-long-path/index.html');
  expect(LONG_PATH).toHaveLength(200);
  await scrubTo(page, 7);
  await page.evaluate(() => window.tessaly!.scene.pin(1)); // src/main.rs
  const row = page.locator(`#held .partner[title="${LONG_PATH}"]`);
  await row.waitFor({ state: 'visible' });
  const shown = (await row.locator('b').textContent())!;
  expect(shown).toMatch(/…\/fmt\.rs$/);
  expect(LONG_PATH.startsWith(shown.split('…')[0])).toBe(true);
  expect(await row.locator('span').textContent()).toBe('2×');
  const outside = await page.evaluate(() => {
    const card = document.getElementById('held')!.getBoundingClientRect();
    return [...document.querySelectorAll('#held .partner, #held .partner > *')]
      .map((el) => el.getBoundingClientRect())
      .filter((r) => r.left < card.left || r.right > card.right - 12);
  });
  expect(outside).toEqual([]);
  await context.close();
});

/** The end of the sample's history with the pointer on a head between the panels, its card shown. */
async function cardAtHead() {
  const { context, page } = await openViewer(browser, '/', { reducedMotion: true });
  await scrubTo(page, await page.evaluate(() => window.tessaly!.scene.N));
  const [head] = await spreadHeads(page, 1);
  await page.mouse.move(head.x - 3, head.y + 2);
  await page.mouse.move(head.x, head.y);
  const card = page.locator('#held');
  await card.waitFor({ state: 'visible' });
  return { context, page, card };
}

test('after "View code" closes, the card goes with the pointer', async () => {
  const { context, page, card } = await cardAtHead();
  await page.locator('#held [data-act="code"]').click();
  const panel = page.locator('#code-panel');
  await panel.waitFor({ state: 'visible' });
  await page.locator('#held.pinned').waitFor({ state: 'visible' });
  // the close button lies off the trail and off the card: nothing holds the trail any more
  await panel.locator('.cp-x').click();
  await panel.waitFor({ state: 'hidden' });
  // It goes at the next pointer frame, which a software rasteriser on a busy machine is slow to draw.
  await card.waitFor({ state: 'hidden', timeout: 15_000 });
  await context.close();
}, 60_000);

test('a pointer that goes from beside the card straight onto a panel lets go of the trail', async () => {
  const { context, page, card } = await cardAtHead();
  // onto the card, which holds the trail itself, then back onto the stage just beside it
  const box = (await card.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const beside = { x: box.x - 6, y: box.y + box.height / 2 };
  await page.mouse.move(beside.x, beside.y);
  expect(
    await page.evaluate(
      ({ x, y }) => document.getElementById('stage')!.contains(document.elementFromPoint(x, y)),
      beside,
    ),
  ).toBe(true);
  // one move, as a fast mouse makes: only the stage hears the pointer go
  const left = (await page.locator('#left').boundingBox())!;
  await page.mouse.move(left.x + left.width / 2, left.y + left.height / 2);
  await card.waitFor({ state: 'hidden', timeout: 15_000 });
  await context.close();
}, 60_000);
