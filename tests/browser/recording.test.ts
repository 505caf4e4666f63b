// Recording in Chromium: two seconds of a sample page become a downloaded video of the
// composite's size.
import { execFileSync } from 'node:child_process';
import { mkdir, readdir, stat } from 'node:fs/promises';
import { join } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, expect, inject, test } from 'vitest';
import { launchChromium } from '../../testkit/chromium.ts';

let browser: Browser;

beforeAll(async () => {
  browser = await launchChromium();
  await mkdir('test-artifacts', { recursive: true });
});

afterAll(async () => {
  await browser?.close();
});

/** Width, height and the time of the last frame, as ffprobe reads the file. */
function probe(path: string): { width: number; height: number; seconds: number } {
  const run = (...args: string[]) =>
    execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', ...args, path], {
      encoding: 'utf8',
    });
  const [width, height] = run('-show_entries', 'stream=width,height', '-of', 'csv=p=0')
    .trim()
    .split(',')
    .map(Number);
  const times = run('-show_entries', 'packet=pts_time', '-of', 'csv=p=0')
    .split('\n')
    .map(Number)
    .filter((t) => Number.isFinite(t));
  return { width, height, seconds: Math.max(...times) - Math.min(...times) };
}

test('two seconds recorded on a sample page download as a video of the composite', async () => {
  const slug = (await readdir('build/site/r'))[0];
  const context = await browser.newContext({
    viewport: { width: 1000, height: 700 },
    acceptDownloads: true,
  });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await context.addInitScript(() => localStorage.setItem('tsy-intro-seen', '1'));
  await page.goto(`${inject('siteUrl')}/r/${slug}/`);
  await page.waitForFunction(() => 'tessaly' in window);

  const title = (await page.locator('#rec').getAttribute('title')) ?? '';
  const ext = /\.(mp4|webm) file/.exec(title)?.[1];
  expect(ext).toBeDefined();
  const canvas = await page.evaluate(() => {
    const cv = document.getElementById('cv') as HTMLCanvasElement;
    return { width: cv.width, height: cv.height };
  });

  // Paused at commit 5, as a reader looking at it would leave it: the recording plays on from there.
  await page.click('#play');
  await page.evaluate(() => {
    const scrub = document.getElementById('scrub') as HTMLInputElement;
    scrub.value = '5';
    scrub.dispatchEvent(new Event('input'));
  });
  await page.click('#rec');
  await page.waitForFunction(() => document.getElementById('rec')!.classList.contains('on'));
  expect(await page.locator('#play').textContent()).toBe('Pause');
  await page.waitForTimeout(2000);
  expect(await page.locator('#reclabel').textContent()).toMatch(/^0:0[12]$/);
  // (A software-drawn page gathers too little frame time in 2 s to be sure of a step.)
  expect(await page.evaluate(() => window.tessaly!.scene.playing())).toBe(true);
  expect(Number(await page.locator('#scrub').inputValue())).toBeGreaterThanOrEqual(5);
  const downloading = page.waitForEvent('download');
  await page.click('#rec');
  const download = await downloading;
  expect(download.suggestedFilename()).toBe(`tessaly-${slug}.${ext}`);
  const file = join('test-artifacts', download.suggestedFilename());
  await download.saveAs(file);
  expect((await stat(file)).size).toBeGreaterThan(0);

  await page.waitForFunction(() => !document.getElementById('rec')!.classList.contains('on'));
  expect(await page.locator('#reclabel').textContent()).toBe('Record');
  const status = (await page.locator('#statusline').textContent()) ?? '';
  expect(status).toMatch(
    new RegExp(
      `^Saved tessaly-${slug}\\.${ext} · video/${ext} · \\d+\\.\\d s · (\\d+ kB|\\d+\\.\\d MB)$`,
    ),
  );
  expect(await page.locator('#statusline').getAttribute('class')).toContain('shout');
  // The window is narrower than the width at which the status line gives way to the controls.
  expect(await page.locator('#statusline').isVisible()).toBe(true);

  const video = probe(file);
  const scale = Math.min(1, 1440 / Math.max(canvas.width, canvas.height));
  expect(video.width).toBe(Math.round(canvas.width * scale));
  expect(video.height).toBe(Math.round(canvas.height * scale));
  // Two seconds of wall time; a loaded machine stretches the recorder's clock somewhat.
  expect(video.seconds).toBeGreaterThan(1.2);
  expect(video.seconds).toBeLessThan(4);
  expect(errors).toEqual([]);
  await context.close();
});
