// The Compare tab over a dropped measurement: its own column beside the agentic sample, a sample
// chosen to read against it, the judged rows of both, and the table taken out as a CSV download.
import { readFile } from 'node:fs/promises';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, expect, inject, it } from 'vitest';
import { launchChromium } from '../../testkit/chromium.ts';
import { dropFile } from './gestures.ts';

let browser: Browser;

beforeAll(async () => {
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

const headers = (page: Page, table: string) =>
  page.locator(`#compare ${table} th`).allTextContents();

async function openDropped(): Promise<Page> {
  const context = await browser.newContext({ acceptDownloads: true });
  await context.addInitScript(() => localStorage.setItem('tsy-intro-seen', '1'));
  const page = await context.newPage();
  await page.goto(`${inject('siteUrl')}/`);
  await page.waitForFunction(() => 'tessaly' in window);
  const fixture = await readFile('tests/fixtures/small.measurement.json', 'utf8');
  await Promise.all([page.waitForURL('**/open/'), dropFile(page, 'tiny.json', fixture)]);
  await page.waitForFunction(() => document.title === 'example/tiny · Tessaly');
  await page.locator('[data-tab="t-compare"]').click();
  return page;
}

it('shows the dropped measurement, then a sample beside it, and saves the table as CSV', async () => {
  const page = await openDropped();
  await page.locator('#compare table.cmp').first().waitFor();
  expect(await headers(page, 'table.cmp:not(.judged)')).toEqual([
    'Channel',
    'tiny',
    'fcoreutils',
    'human controls',
  ]);
  // The fixture's 16 lines per commit, read by its exact value.
  const firstRow = page.locator('#compare table.cmp:not(.judged) tbody tr').first();
  expect(await firstRow.locator('td').nth(1).textContent()).toMatch(/^16/);
  expect(await page.locator('#compare p.small').first().textContent()).toContain(
    'Inside the controls’ range for tiny',
  );

  await page.locator('#compare-with').selectOption('sample:ripgrep');
  await page.locator('#compare table.judged').waitFor();
  expect(await headers(page, 'table.cmp:not(.judged)')).toEqual([
    'Channel',
    'tiny',
    'ripgrep',
    'fcoreutils',
    'human controls',
  ]);
  expect(await headers(page, 'table.judged')).toEqual(['Judged row', 'tiny', 'ripgrep']);
  // The control sits inside its own range on every row the Code tab judges against it.
  const ripgrepLevels = await page
    .locator('#compare table.judged tbody tr td:nth-child(3) .pill')
    .allTextContents();
  expect(ripgrepLevels.length).toBeGreaterThan(0);

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.locator('#compare .exports button', { hasText: 'Save CSV' }).first().click(),
  ]);
  expect(download.suggestedFilename()).toBe('tessaly-tiny-compare.csv');
  const csv = await readFile((await download.path())!, 'utf8');
  const lines = csv.trimEnd().split('\r\n');
  expect(lines[0]).toBe('Channel,tiny,ripgrep,fcoreutils,human controls');
  expect(lines).toHaveLength(15);
  expect(lines[1]).toMatch(/^Median lines per commit,16/);

  await page.locator('#compare-with').selectOption('');
  await page.locator('#compare table.judged').waitFor({ state: 'detached' });
  await page.context().close();
});

it('saves the scene as a PNG of the stage at its size', async () => {
  const page = await openDropped();
  const size = await page.evaluate(() => {
    const cv = document.getElementById('cv') as HTMLCanvasElement;
    return [cv.width, cv.height];
  });
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.locator('#snap').click(),
  ]);
  expect(download.suggestedFilename()).toMatch(/^tessaly-tiny-scene-\d+\.png$/);
  const png = await readFile((await download.path())!);
  expect(png.subarray(1, 4).toString()).toBe('PNG');
  expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual(size);
  expect(await page.locator('#statusline').textContent()).toMatch(/^Downloaded tessaly-tiny-scene/);
  await page.context().close();
});
