// Documents as users bring them: a long generated history, and documents that lie about their
// own shape. Each is dropped on the home page of the built site.
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { largeDocument } from '../../testkit/large-document.ts';
import { launchChromium } from '../../testkit/chromium.ts';

let browser: Browser;
let small: Record<string, unknown>;

beforeAll(async () => {
  await mkdir('build/tests/documents', { recursive: true });
  await writeFile('build/tests/documents/20000.json', JSON.stringify(largeDocument(20_000, 2_000)));
  await writeFile('build/tests/documents/5000.json', JSON.stringify(largeDocument(5_000, 600)));
  small = JSON.parse(await readFile('tests/fixtures/small.measurement.json', 'utf8'));
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

interface Opened {
  page: Page;
  errors: string[];
}

/** The home page, with every page error and console error of the tab collected. */
async function home(viewport = { width: 1400, height: 900 }): Promise<Opened> {
  const page = await browser.newPage({ viewport });
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  await page.addInitScript(() => localStorage.setItem('tsy-intro-seen', '1'));
  await page.goto(`${inject('siteUrl')}/`);
  await page.waitForFunction(() => 'tessaly' in window);
  return { page, errors };
}

/** Drops a file whose text is `body`, or the text fetched from `url`. */
async function drop(page: Page, name: string, body: { text?: string; url?: string }) {
  await page.evaluate(
    async ([fileName, text, url]) => {
      const content = url ? await (await fetch(url)).text() : text!;
      const transfer = new DataTransfer();
      transfer.items.add(new File([content], fileName));
      for (const type of ['dragenter', 'dragover', 'drop']) {
        document.body.dispatchEvent(
          new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }),
        );
      }
    },
    [name, body.text ?? null, body.url ?? null] as const,
  );
}

async function openedOn(page: Page): Promise<void> {
  await page.waitForURL('**/open/', { timeout: 30_000 });
  await page.waitForFunction(() => 'tessaly' in window, null, { timeout: 30_000 });
}

const commitN = async (page: Page) => Number(await page.locator('#commitN').textContent());

describe('a generated history of 20,000 commits', () => {
  it('opens and plays; the strip jumps on a click and on the arrow keys', async () => {
    const { page, errors } = await home();
    await drop(page, 'large.json', { url: '/tests/documents/20000.json' });
    await openedOn(page);
    expect(await page.locator('.stage-note').count()).toBe(0);
    await page.waitForFunction(
      () => Number(document.getElementById('commitN')!.textContent) >= 1,
      null,
      // A software rasteriser on a busy machine takes its time over the first frames.
      { timeout: 30_000 },
    );

    const strip = page.locator('#stripholder .strip');
    const box = (await strip.boundingBox())!;
    await strip.click({ position: { x: box.width / 2, y: box.height - 4 } });
    const middle = await commitN(page);
    expect(Math.abs(middle - 10_000)).toBeLessThan(20_000 / box.width + 1);
    expect(await page.locator('#play').textContent()).toBe('Play');
    expect(await strip.getAttribute('aria-valuenow')).toBe(String(middle));

    await strip.focus();
    await page.keyboard.press('ArrowRight');
    expect(await commitN(page)).toBe(middle + 1);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    expect(await commitN(page)).toBe(middle - 1);
    await page.keyboard.press('End');
    expect(await commitN(page)).toBe(20_000);
    expect(errors).toEqual([]);
    await page.close();
  });
});

/** What the panels, the strip and the Scene show now, for comparing two ways of getting there. */
async function shownNow(page: Page): Promise<Record<string, unknown>> {
  return page.evaluate(async () => {
    // A frame or two so the beads of the position are drawn.
    for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));
    const text = (id: string) => document.getElementById(id)?.textContent ?? '';
    const strip = document.querySelector('#stripholder .strip')!;
    const scene = window.tessaly!.scene;
    return {
      panels: ['right', 'foot', 'stats'].map(text),
      strip: strip.getAttribute('aria-valuenow'),
      beads: scene.marksOf().beads.length,
      playing: scene.playing(),
    };
  });
}

describe('a generated history of 5,000 commits at the top speed', () => {
  it('plays to its end, and the panels there equal a scrub to the end', async () => {
    // A small stage keeps the software rasteriser's frames short, and so the run.
    const { page, errors } = await home({ width: 800, height: 500 });
    await drop(page, 'large.json', { url: '/tests/documents/5000.json' });
    await openedOn(page);
    await page.evaluate(() => {
      const speed = document.getElementById('speed') as HTMLInputElement;
      speed.value = speed.max;
      speed.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(await page.locator('#speedv').textContent()).toBe('480×');
    await page.waitForFunction(
      () => !window.tessaly!.scene.playing() && window.tessaly!.scene.N > 0,
      null,
      { timeout: 170_000, polling: 500 },
    );
    expect(await commitN(page)).toBe(5_000);
    const played = await shownNow(page);

    await page.evaluate(() => {
      const scene = window.tessaly!.scene;
      scene.setK(0);
      const scrub = document.getElementById('scrub') as HTMLInputElement;
      scrub.value = scrub.max;
      scrub.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const scrubbed = await shownNow(page);
    expect(played).toEqual(scrubbed);
    expect(played).toMatchObject({ strip: '5000', playing: false });
    expect(errors).toEqual([]);
    await page.close();
  }, 200_000);
});

type Lie = (doc: Record<string, any>) => void; // eslint-disable-line @typescript-eslint/no-explicit-any

// Opened with the bad parts repaired or shown as absent.
const repaired: [string, Lie][] = [
  ['a unit index out of range', (d) => d.commits[1].changes.push([99, 1, 0, 1], [-1, 1, 0, 1])],
  [
    'negative and huge counts',
    (d) => {
      d.commits[0].add = -5;
      d.commits[2].del = 1e308;
      d.commits[3].changes[0][1] = -3;
      d.signature.size_median = -1e308 * 10;
    },
  ],
  [
    'NaN and Infinity as strings',
    (d) => {
      Object.assign(d.commits[0], { add: 'NaN', files: 'Infinity', gap: 'Infinity', hunks: 'NaN' });
      Object.assign(d.signature, { gap_median: 'NaN', size_p90: 'Infinity', daytime: 'lots' });
    },
  ],
  [
    'missing and bad timestamps',
    (d) => {
      delete d.commits[0].t;
      d.commits[1].t = 'yesterday';
      d.commits[6].t = '2024-02-31T25:61:00Z';
    },
  ],
  [
    'wrong types in every field',
    (d) => {
      d.commits[2] = Object.fromEntries(Object.keys(d.commits[2]).map((key) => [key, { key }]));
      d.units[0] = 5;
      d.units[1] = { id: ['x'], area: null };
      d.areas[1] = { ...d.areas[1], color: 7, r: 'far', label: {} };
      d.signature = { hours: 'many', gap_median: [] };
      d.complexity = d.complexity.map(() => ({ '0': ['9', null, {}], x: 1, '1': 'big' }));
      d.correction = { added_by_commit: 'x', rewritten_by: [[['a', 'b']], 7] };
    },
  ],
];

// Refused at the drop, with the intake's message.
const refused: [string, Lie][] = [
  ['commits that are not records', (d) => (d.commits = [1, 2, 3])],
  ['no area with a name', (d) => (d.areas = [{ label: 'core' }])],
  ['no commits', (d) => (d.commits = [])],
  ['a repository that is a number', (d) => (d.repo = 42)],
];

const LIES = /NaN|Infinity|undefined|\[object/;

/** Every panel's text at every position of the history, as the page shows it. */
async function panelsThroughout(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const scene = window.tessaly!.scene;
    if (scene.playing()) scene.toggle();
    const ids = ['right', 'left', 'foot', 'top', 'stats'];
    const seen: string[] = [];
    for (let k = 0; k <= scene.N; k++) {
      scene.setK(k);
      for (const id of ids) seen.push(document.getElementById(id)?.textContent ?? '');
      seen.push(
        [...document.querySelectorAll('[title], [aria-valuetext]')]
          .map((e) => `${e.getAttribute('title') ?? ''} ${e.getAttribute('aria-valuetext') ?? ''}`)
          .join(' '),
      );
    }
    return seen;
  });
}

describe('documents that lie', () => {
  it.each(repaired)('opens one with %s, showing no NaN, Infinity or undefined', async (_, lie) => {
    const doc = structuredClone(small);
    lie(doc);
    const { page, errors } = await home();
    await drop(page, 'lying.json', { text: JSON.stringify(doc) });
    await openedOn(page);
    expect(await page.locator('.stage-note').count()).toBe(0);
    // Playback moves on by itself: nothing throws in the frame loop.
    await page.evaluate(() => window.tessaly!.scene.setSpeed(6));
    await page.waitForFunction(
      () => Number(document.getElementById('commitN')!.textContent) >= 2,
      null,
      { timeout: 30_000 },
    );
    for (const tab of ['process', 'files', 'log', 'time']) {
      await page.locator(`#right [data-tab="${tab}"]`).click();
      const texts = await panelsThroughout(page);
      expect(texts.filter((t) => LIES.test(t))).toEqual([]);
    }
    expect(errors).toEqual([]);
    await page.close();
  });

  it.each(refused)('refuses one with %s with the intake message', async (_, lie) => {
    const doc = structuredClone(small);
    lie(doc);
    const { page, errors } = await home();
    await drop(page, 'lying.json', { text: JSON.stringify(doc) });
    await expect
      .poll(() => page.locator('#dropzone').textContent())
      .toBe('lying.json is not a Tessaly measurement. Drop the file the command wrote.');
    expect(new URL(page.url()).pathname).toBe('/');
    expect(errors).toEqual([]);
    await page.close();
  });

  it('says on the stage that a page cannot start, with the way home, and does not freeze', async () => {
    const open = await readFile('build/site/open/index.html', 'utf8');
    await mkdir('build/tests/documents/broken', { recursive: true });
    await writeFile(
      'build/tests/documents/broken/index.html',
      open.replace(
        '<script id="doc" type="application/json"></script>',
        '<script id="doc" type="application/json">{"repo":"x","commits":[]}</script>',
      ),
    );
    const page = await browser.newPage();
    await page.goto(`${inject('siteUrl')}/tests/documents/broken/index.html`);
    const note = page.locator('.stage-note');
    await expect
      .poll(() => note.locator('p').textContent())
      .toMatch(/^This page could not start\./);
    expect(await note.locator('a').getAttribute('href')).toBe('/');
    await note.locator('a').click();
    await page.waitForURL((url) => url.pathname === '/');
    await page.close();
  });

  it.each([
    [
      'as text, as this page writes it',
      (doc: unknown) => ({ text: JSON.stringify(doc), at: Date.now() }),
    ],
    ['as an object, as earlier pages wrote it', (doc: unknown) => ({ doc, at: Date.now() })],
  ])('opens a held record stored %s', async (_, recordOf) => {
    const { page, errors } = await home();
    const record = recordOf(small);
    await page.evaluate(
      (value) =>
        new Promise<void>((resolve) => {
          const open = indexedDB.open('tessaly', 1);
          open.onupgradeneeded = () => open.result.createObjectStore('docs');
          open.onsuccess = () => {
            const tx = open.result.transaction('docs', 'readwrite');
            tx.objectStore('docs').put(value, 'held');
            tx.oncomplete = () => resolve();
          };
        }),
      record,
    );
    await page.evaluate(() => sessionStorage.setItem('tsy-local-doc', 'held'));
    await page.goto(`${inject('siteUrl')}/open/`);
    await page.waitForFunction(() => 'tessaly' in window);
    expect(new URL(page.url()).pathname).toBe('/open/');
    expect(errors).toEqual([]);
    await page.close();
  });

  it('takes a held record that is no document for none and goes home', async () => {
    const { page } = await home();
    // Anything can write the shared store; this record holds a document that cannot be drawn.
    await page.evaluate(
      () =>
        new Promise<void>((resolve) => {
          const open = indexedDB.open('tessaly', 1);
          open.onupgradeneeded = () => open.result.createObjectStore('docs');
          open.onsuccess = () => {
            const tx = open.result.transaction('docs', 'readwrite');
            tx.objectStore('docs').put(
              { doc: { repo: 'x', commits: [{}] }, at: Date.now() },
              'bad',
            );
            tx.oncomplete = () => resolve();
          };
        }),
    );
    await page.evaluate(() => sessionStorage.setItem('tsy-local-doc', 'bad'));
    await page.goto(`${inject('siteUrl')}/open/`);
    await page.waitForURL((url) => url.pathname === '/');
    await page.close();
  });
});
