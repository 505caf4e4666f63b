// Taking a file into a tab on the built site: refusals in the drop zone, the hand-over to
// "/open/", and the held document surviving a reload.
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { launchChromium } from '../../testkit/chromium.ts';
import { dropFile } from './gestures.ts';

const FIXTURE = 'tests/fixtures/small.measurement.json';

let browser: Browser;
let fixture: string;

/** A page of the site carrying the small fixture, so its drop handling is wired. */
async function writeFixturePage(): Promise<void> {
  const open = await readFile('build/site/open/index.html', 'utf8');
  const doc = JSON.stringify(JSON.parse(fixture)).replace(/</g, '\\u003c');
  const page = open.replace(
    '<script id="doc" type="application/json"></script>',
    `<script id="doc" type="application/json">${doc}</script>`,
  );
  await mkdir('build/tests/intake', { recursive: true });
  await writeFile('build/tests/intake/index.html', page);
}

beforeAll(async () => {
  fixture = await readFile(FIXTURE, 'utf8');
  await writeFixturePage();
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

async function openPage(path: string): Promise<Page> {
  const page = await browser.newPage();
  // The intro dialog would open over the page and take the clicks.
  await page.addInitScript(() => localStorage.setItem('tsy-intro-seen', '1'));
  await page.goto(`${inject('siteUrl')}${path}`);
  return page;
}

async function dropMessage(page: Page): Promise<string> {
  const zone = page.locator('#dropzone.bad');
  await zone.waitFor({ state: 'visible' });
  return (await zone.textContent()) ?? '';
}

describe('taking a file into the tab', () => {
  it('refuses a file over 50 MiB and a file that is no measurement, and stays put', async () => {
    const page = await openPage('/tests/intake/index.html');
    await page.waitForFunction(() => document.title === 'example/tiny · Tessaly');
    await dropFile(page, 'huge.json', 52_428_801);
    expect(await dropMessage(page)).toBe('huge.json is too large to be a measurement.');
    await page.locator('#dropzone').click();
    await page.locator('#dropzone').waitFor({ state: 'hidden' });
    await dropFile(page, 'notes.txt', 'just some notes');
    expect(await dropMessage(page)).toBe(
      'notes.txt is not a Tessaly measurement. Drop the file the command wrote.',
    );
    expect(new URL(page.url()).pathname).toBe('/tests/intake/index.html');
    await page.close();
  });

  it('opens a dropped measurement on "/open/" and keeps it across a reload', async () => {
    const page = await openPage('/tests/intake/index.html');
    await page.evaluate(() => sessionStorage.setItem('tsy-measured', '1'));
    await Promise.all([page.waitForURL('**/open/'), dropFile(page, 'tiny.json', fixture)]);
    await page.waitForFunction(() => document.title === 'example/tiny · Tessaly');
    expect(await page.evaluate(() => sessionStorage.getItem('tsy-measured'))).toBeNull();
    expect(await page.evaluate(() => sessionStorage.getItem('tsy-local-doc'))).toMatch(
      /^doc-[0-9a-f]{64}$/,
    );
    await page.reload();
    await page.waitForFunction(() => document.title === 'example/tiny · Tessaly');
    expect(new URL(page.url()).pathname).toBe('/open/');
    await page.close();
  });

  it('holds one record per document, and sweeps what earlier pages wrote over a day ago', async () => {
    const page = await browser.newPage();
    await page.addInitScript(() => localStorage.setItem('tsy-intro-seen', '1'));
    const now = Date.parse('2026-06-01T12:00:00Z');
    await page.clock.setFixedTime(now);
    await page.goto(`${inject('siteUrl')}/tests/intake/index.html`);
    await page.waitForFunction(() => document.title === 'example/tiny · Tessaly');
    const write = (records: [string, object][]) =>
      page.evaluate(
        (entries) =>
          new Promise<void>((resolve, reject) => {
            const open = indexedDB.open('tessaly', 1);
            open.onupgradeneeded = () => open.result.createObjectStore('docs');
            open.onsuccess = () => {
              const tx = open.result.transaction('docs', 'readwrite');
              for (const [key, value] of entries) tx.objectStore('docs').put(value, key);
              tx.oncomplete = () => resolve();
              tx.onerror = () => reject(tx.error);
            };
          }),
        records,
      );
    // Earlier pages keyed their records by the time they wrote them.
    const dayOld = `${now - 86_400_000}-a1`;
    await write([
      [dayOld, { doc: {}, at: now - 86_400_000 }],
      [`${now - 86_400_001}-b2`, { doc: {}, at: now - 86_400_001 }],
      ['undated', { doc: {} }],
    ]);
    for (let i = 0; i < 2; i++) {
      await Promise.all([page.waitForEvent('load'), dropFile(page, 'tiny.json', fixture)]);
      await page.waitForFunction(() => document.title === 'example/tiny · Tessaly');
    }
    const keys = await page.evaluate(
      () =>
        new Promise<string[]>((resolve) => {
          const open = indexedDB.open('tessaly', 1);
          open.onsuccess = () => {
            const all = open.result.transaction('docs').objectStore('docs').getAllKeys();
            all.onsuccess = () => resolve(all.result.map(String));
          };
        }),
    );
    const held = await page.evaluate(() => sessionStorage.getItem('tsy-local-doc'));
    expect(keys.sort()).toEqual([held, dayOld, 'index'].sort());
    await page.close();
  });

  it('takes the page the engine writes, reading the document from its doc element', async () => {
    const page = await openPage('/tests/intake/index.html');
    const html = `\n  <!doctype html><html><body><script id="doc" type="application/json">${fixture}</script></body></html>`;
    await Promise.all([page.waitForURL('**/open/'), dropFile(page, 'measurement.html', html)]);
    await page.waitForFunction(() => document.title === 'example/tiny · Tessaly');
    await page.close();
  });

  it('sends "/open/" home when the tab holds nothing, without an error in the console', async () => {
    const page = await browser.newPage();
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
    await page.addInitScript(() => localStorage.setItem('tsy-intro-seen', '1'));
    await page.goto(`${inject('siteUrl')}/open/`);
    await page.waitForURL((url) => url.pathname === '/');
    await page.waitForFunction(() => 'tessaly' in window);
    expect(errors).toEqual([]);
    await page.close();
  });
});
