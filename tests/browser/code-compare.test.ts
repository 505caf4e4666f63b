// The Code and Compare tabs on the built site: the home page judged against the controls with
// both curves and their now-lines, the same Compare tab and controls on every page, and a dropped
// document without quality figures.
import { readFile } from 'node:fs/promises';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { launchChromium } from '../../testkit/chromium.ts';
import { dropFile, scrubTo } from './gestures.ts';

let browser: Browser;

beforeAll(async () => {
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

async function openPage(path: string, errors: string[]): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(() => localStorage.setItem('tsy-intro-seen', '1'));
  await page.goto(`${inject('siteUrl')}${path}`);
  await page.waitForFunction(() => 'tessaly' in window);
  return page;
}

const nowLines = (page: Page) =>
  page.evaluate(() =>
    ['cc-now', 'over-now'].map((id) => document.getElementById(id)?.getAttribute('x1')),
  );

describe('the Code tab of the home page', () => {
  it('judges rows with pills, draws both curves and moves the now-lines with the position', async () => {
    const errors: string[] = [];
    const page = await openPage('/', errors);
    await page.locator('[data-tab="code"]').click();
    const flags = page.locator('#code .m.flag');
    expect(await flags.count()).toBeGreaterThanOrEqual(7);
    expect(await page.locator('#code .m.flag .pill').count()).toBe(await flags.count());
    expect(await page.locator('#code .m.glance .mval').textContent()).toMatch(/^\d of 6 usual$/);
    expect(await page.locator('#code svg[role="img"]').count()).toBe(2);
    expect(await page.locator('#code .curve-line').count()).toBeGreaterThan(0);
    expect(await page.locator('#code .curve-band').count()).toBe(1);

    const n = await page.evaluate(() => window.tessaly!.scene.N);
    const svg = await page.locator('#cc-now').evaluateHandle((line) => line.closest('svg'));
    await scrubTo(page, n);
    await page.waitForFunction(
      () => document.getElementById('cc-now')?.getAttribute('x1') === '300',
    );
    expect(await nowLines(page)).toEqual(['300', '300']);
    await scrubTo(page, 1);
    await page.waitForFunction(() => document.getElementById('cc-now')?.getAttribute('x1') === '0');
    const half = Math.round(n / 2);
    await scrubTo(page, half);
    const x = String(((half - 1) / (n - 1)) * 300);
    await page.waitForFunction(
      (x) => document.getElementById('over-now')?.getAttribute('x1') === x,
      x,
    );
    expect(await nowLines(page)).toEqual([x, x]);
    // moved in place: the drawing is the one built at load
    expect(
      await page.evaluate((s) => s === document.getElementById('cc-now')!.closest('svg'), svg),
    ).toBe(true);
    expect(errors).toEqual([]);
    await page.close();
  });
});

describe('the same record and table on every page', () => {
  it("a control's page carries the home page's records and adds its own column", async () => {
    const errors: string[] = [];
    const read = async (path: string) => {
      const page = await openPage(path, errors);
      await page.locator('[data-tab="t-compare"]').click();
      const out = await page.evaluate(() => ({
        record: document.getElementById('compare')!.dataset.compare,
        controls: document.getElementById('code')!.dataset.controls,
        header: [...document.querySelectorAll('#compare table.cmp th')].map((th) => th.textContent),
        rows: document.querySelectorAll('#compare table.cmp tbody tr').length,
      }));
      await page.close();
      return out;
    };
    const home = await read('/');
    const control = await read('/r/fd/');
    expect(home.rows).toBe(14);
    expect(home.header).toEqual(['Channel', 'fcoreutils', 'human controls']);
    expect(control.header).toEqual(['Channel', 'fd', 'fcoreutils', 'human controls']);
    expect(control.record).toBe(home.record);
    expect(control.controls).toBe(home.controls);
    expect(JSON.parse(home.controls!)).toHaveProperty('names', ['ripgrep', 'fd', 'tokei', 'delta']);
    expect(errors).toEqual([]);
  });
});

describe('a dropped document without quality figures', () => {
  it('shows "—" rows against the same controls and no page error', async () => {
    const fixture = JSON.parse(await readFile('tests/fixtures/small.measurement.json', 'utf8'));
    const errors: string[] = [];
    const page = await openPage('/', errors);
    const controls = await page.evaluate(() => document.getElementById('code')!.dataset.controls);
    const text = JSON.stringify({ ...fixture, quality: {}, complexity: [] });
    await Promise.all([page.waitForURL('**/open/'), dropFile(page, 'bare.json', text)]);
    await page.waitForFunction(() => document.title === 'example/tiny · Tessaly');
    await page.waitForFunction(() => document.querySelector('#code .m.flag'));
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll('#code .m.flag')].map((row) => ({
        value: row.querySelector('.v')!.textContent,
        pill: row.querySelector('.pill') !== null,
      })),
    );
    expect(rows).toHaveLength(7);
    expect(rows.every((r) => r.value === '—' && !r.pill)).toBe(true);
    expect(await page.locator('#code').textContent()).not.toMatch(/NaN|undefined/);
    expect(await page.locator('#code svg').count()).toBe(0);
    expect(await page.evaluate(() => document.getElementById('code')!.dataset.controls)).toBe(
      controls,
    );
    expect(errors).toEqual([]);
    await page.close();
  });
});
