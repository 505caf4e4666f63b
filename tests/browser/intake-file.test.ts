// The engine's one-page form opened from disk: everything inline, the document read from the
// page itself, and no drop handling on a file: page.
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { resolve } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { launchChromium } from '../../testkit/chromium.ts';

let browser: Browser;
const PAGE = 'build/tests/one-page/measurement.html';

beforeAll(async () => {
  // Filled the way the engine fills it: the document goes into the empty doc element.
  const template = await readFile('engine/viewer-template.html', 'utf8');
  const doc = JSON.stringify(
    JSON.parse(await readFile('tests/fixtures/small.measurement.json', 'utf8')),
  );
  const empty = '<script id="doc" type="application/json"></script>';
  expect(template).toContain(empty);
  await mkdir('build/tests/one-page', { recursive: true });
  await writeFile(
    PAGE,
    template.replace(
      empty,
      `<script id="doc" type="application/json">${doc.replace(/</g, '\\u003c')}</script>`,
    ),
  );
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

it('shows the viewer from disk without loading anything and leaves drops to the browser', async () => {
  const page = await browser.newPage();
  const requested: string[] = [];
  page.on('request', (request) => requested.push(request.url()));
  await page.addInitScript(() => localStorage.setItem('tsy-intro-seen', '1'));
  const url = `file://${resolve(PAGE)}`;
  await page.goto(url);
  await page.waitForFunction(() => document.title === 'example/tiny · Tessaly');
  expect(requested.filter((r) => r !== url && !r.startsWith('data:'))).toEqual([]);
  // The inline faces load from their data: addresses.
  const faces = await page.evaluate(async () =>
    (await document.fonts.load('15px "Instrument Sans"')).map((face) => face.status),
  );
  expect(faces).toContain('loaded');

  const zoneShown = await page.evaluate(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File(['{}'], 'x.json'));
    document.body.dispatchEvent(
      new DragEvent('dragenter', { dataTransfer: transfer, bubbles: true }),
    );
    return !document.getElementById('dropzone')!.hidden;
  });
  expect(zoneShown).toBe(false);
  await page.close();
});
