// An accessibility checker over every kind of page, in both themes: no serious or critical
// findings.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchChromium } from '../../testkit/chromium.ts';
import { dropFile, scrubTo } from './gestures.ts';
import { openViewer } from './open-viewer.ts';

let browser: Browser;
let axeSource: string;

beforeAll(async () => {
  axeSource = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

interface Finding {
  id: string;
  impact: string;
  nodes: string[];
}

async function seriousFindings(page: Page): Promise<Finding[]> {
  await page.addScriptTag({ content: axeSource });
  return page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(): Promise<AxeResults> } }).axe;
    interface AxeResults {
      violations: { id: string; impact: string; nodes: { target: string[] }[] }[];
    }
    const { violations } = await axe.run();
    return violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  });
}

/** The first sample page the site lists. */
async function samplePath(page: Page): Promise<string> {
  const href = await page.locator('#t-corpus a[href^="/r/"]').first().getAttribute('href');
  expect(href).toBeTruthy();
  return href!;
}

test.each([['light'], ['dark']])('home, a sample and a dropped document, %s', async (theme) => {
  const { context, page } = await openViewer(browser, '/', {
    dark: theme === 'dark',
    reducedMotion: true,
  });
  expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(
    theme === 'dark',
  );
  const found: Record<string, Finding[]> = {};
  found.home = await seriousFindings(page);
  // with a unit pinned: the held card and the code panel over the stage
  await scrubTo(page, await page.evaluate(() => window.tessaly!.scene.N));
  await page.evaluate(() => window.tessaly!.scene.pin(0));
  await page.locator('#held.pinned').waitFor({ state: 'visible' });
  found.pinned = await seriousFindings(page);
  await page.keyboard.press('Escape');
  await page.locator('#what').click();
  await page.locator('#intro').waitFor({ state: 'visible' });
  found.intro = await seriousFindings(page);
  await page.keyboard.press('Escape');

  await page.goto(new URL(await samplePath(page), page.url()).href);
  await page.waitForFunction(() => 'tessaly' in window);
  found.sample = await seriousFindings(page);

  const doc = await readFile('tests/fixtures/small.measurement.json', 'utf8');
  await Promise.all([page.waitForURL('**/open/'), dropFile(page, 'tiny.json', doc)]);
  await page.waitForFunction(() => 'tessaly' in window);
  found.open = await seriousFindings(page);

  expect(found).toEqual({ home: [], pinned: [], intro: [], sample: [], open: [] });
  await context.close();
});
