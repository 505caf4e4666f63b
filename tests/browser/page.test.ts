// The page shell on a page carrying the small fixture: playback and the footer, the keyboard,
// remembered choices, the held card, the areas filter and the theme.
import { readFile } from 'node:fs/promises';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, test } from 'vitest';
import { normalise, type Measurement } from '../../document/measurement.ts';
import { group } from '../../viewer/model/grouping.ts';
import { displayName } from '../../viewer/page/folders/orbits.ts';
import { launchChromium } from '../../testkit/chromium.ts';
import { scrubTo } from './gestures.ts';
import { openViewer, type ViewerOptions } from './open-viewer.ts';
import { withFolders } from './page-fixtures.ts';

const PAGE = '/tests/page/index.html';
const N = 7;

let browser: Browser;

beforeAll(async () => {
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

/** A fresh context (own storage); the intro is marked seen unless asked otherwise. */
const open = (path = PAGE, options: ViewerOptions = {}) => openViewer(browser, path, options);

const text = (page: Page, id: string) => page.locator(`#${id}`).textContent();

describe('playback and footer', () => {
  test('the page plays from 0 and the footer counts the commits', async () => {
    const { context, page } = await open();
    await page.evaluate(() => {
      const speed = document.getElementById('speed') as HTMLInputElement;
      speed.value = '23'; // 6×
      speed.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(await page.locator('#scrub').getAttribute('max')).toBe(String(N));
    expect(await text(page, 'play')).toBe('Pause');
    await page.waitForFunction(() => Number(document.getElementById('commitN')!.textContent) >= 2);
    const k = Number(await text(page, 'commitN'));
    expect(await text(page, 'tl')).toMatch(new RegExp(`^commit \\d of ${N}$`));
    expect(k).toBeGreaterThanOrEqual(2);
    expect(await text(page, 'speedv')).toBe('6×');
    // the end reads "Play" at once
    await page.waitForFunction(
      (n) => document.getElementById('commitN')!.textContent === String(n),
      N,
      {
        timeout: 30_000,
      },
    );
    expect(await text(page, 'play')).toBe('Play');
    expect(await text(page, 'statusline')).toBe('end of history');
    await context.close();
  });

  test('Space, the arrows and "0" act; keys on a range control do not', async () => {
    const { context, page } = await open();
    await page.evaluate(() => {
      const scene = window.tessaly!.scene;
      const counted = window as unknown as { resets: number };
      counted.resets = 0;
      const reset = scene.reset.bind(scene);
      scene.reset = () => {
        counted.resets++;
        reset();
      };
    });
    await page.keyboard.press('Space');
    expect(await text(page, 'play')).toBe('Play');
    const k0 = Number(await text(page, 'commitN'));
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    expect(Number(await text(page, 'commitN'))).toBe(k0 + 2);
    await page.keyboard.press('ArrowLeft');
    expect(Number(await text(page, 'commitN'))).toBe(k0 + 1);
    await page.keyboard.press('0');
    expect(await page.evaluate(() => (window as unknown as { resets: number }).resets)).toBe(1);
    await page.keyboard.press('Space');
    expect(await text(page, 'play')).toBe('Pause');

    // Space on a focused button plays or pauses only; it does not also press that button
    await page.locator('#step').focus();
    await page.evaluate(() => {
      const scene = window.tessaly!.scene;
      const counted = window as unknown as { steps: number };
      counted.steps = 0;
      const step = scene.step.bind(scene);
      scene.step = (n) => {
        counted.steps++;
        step(n);
      };
    });
    await page.keyboard.press('Space');
    expect(await text(page, 'play')).toBe('Play');
    expect(await page.evaluate(() => (window as unknown as { steps: number }).steps)).toBe(0);
    await page.keyboard.press('ArrowRight');
    expect(await page.evaluate(() => (window as unknown as { steps: number }).steps)).toBe(1);

    await page.locator('#speed').focus();
    const k1 = Number(await text(page, 'commitN'));
    await page.keyboard.press('ArrowLeft');
    expect(Number(await text(page, 'commitN'))).toBe(k1);
    await context.close();
  });

  test('scrubbing pauses and moves the strip, the lists and the footer', async () => {
    const { context, page } = await open();
    await scrubTo(page, 3);
    expect(await text(page, 'play')).toBe('Play');
    expect(await text(page, 'tl')).toBe(`commit 3 of ${N}`);
    expect(await page.locator('#stripholder .strip').getAttribute('aria-valuenow')).toBe('3');
    expect(await page.locator('#log .c').count()).toBe(3);
    await page.waitForTimeout(2000);
    expect(await text(page, 'tl')).toBe(`commit 3 of ${N}`);
    await scrubTo(page, 0);
    expect(await text(page, 'statusline')).toBe('empty repository');
    expect(await text(page, 'play')).toBe('Play');
    await page.locator('#restart').click();
    expect(await text(page, 'play')).toBe('Pause');
    await context.close();
  });
});

test('pointing at a list row puts its unit or commit in focus; leaving the list clears it', async () => {
  const { context, page } = await open();
  await scrubTo(page, N);
  await page.evaluate(() => {
    const scene = window.tessaly!.scene;
    const calls: unknown[][] = [];
    (window as unknown as { calls: unknown[][] }).calls = calls;
    const unit = scene.hoverUnit.bind(scene);
    const commit = scene.hoverCommit.bind(scene);
    scene.hoverUnit = (u) => {
      calls.push(['unit', u]);
      unit(u);
    };
    scene.hoverCommit = (c) => {
      calls.push(['commit', c]);
      commit(c);
    };
  });
  const calls = () => page.evaluate(() => (window as unknown as { calls: unknown[][] }).calls);
  await page.locator('#right [data-tab="files"]').click();
  const row = page.locator('#files .f').first();
  const unit = Number(await row.getAttribute('data-u'));
  await row.hover();
  await page.locator('#files .grp').first().hover();
  await page.mouse.move(700, 400);
  // without folder orbits the orbit index is the unit index
  expect(await calls()).toEqual([
    ['unit', unit],
    ['unit', null],
    ['unit', null],
  ]);
  await page.locator('#right [data-tab="log"]').click();
  await page.locator('#log .c').nth(1).hover();
  await page.mouse.move(700, 400);
  expect((await calls()).slice(3)).toEqual([
    ['commit', N - 2],
    ['commit', null],
  ]);
  await context.close();
});

describe('remembered choices', () => {
  test('a chosen tab and a shut panel survive a reload', async () => {
    const { context, page } = await open();
    await page.locator('#right [data-tab="files"]').click();
    await page.locator('#left .handle').click();
    expect(await page.locator('#stats').isVisible()).toBe(true);
    await page.reload();
    await page.waitForFunction(() => 'tessaly' in window);
    expect(await page.locator('#files').getAttribute('data-active')).toBe('');
    expect(await page.locator('#right .handle-label').textContent()).toBe('Units');
    expect(await page.locator('#left').getAttribute('class')).toContain('shut');
    expect(await page.locator('#left .handle').getAttribute('aria-expanded')).toBe('false');
    await context.close();
  });

  test('the intro opens on a first visit only', async () => {
    const first = await open(PAGE, { intro: true });
    expect(await first.page.locator('#intro').isVisible()).toBe(true);
    await first.page.locator('#intro-go').click();
    expect(await first.page.locator('#intro').isVisible()).toBe(false);
    await first.page.reload();
    await first.page.waitForFunction(() => 'tessaly' in window);
    expect(await first.page.locator('#intro').isVisible()).toBe(false);
    await first.page.locator('#what').click();
    expect(await first.page.locator('#intro').isVisible()).toBe(true);
    await first.page.evaluate(() => localStorage.removeItem('tsy-intro-seen'));
    await first.page.keyboard.press('Escape');
    expect(await first.page.locator('#intro').isVisible()).toBe(false);
    expect(await first.page.evaluate(() => localStorage.getItem('tsy-intro-seen'))).toBe('1');
    await first.context.close();
  });

  test('the areas filter hides trails and is remembered for the slug', async () => {
    const { context, page } = await open(PAGE, { reducedMotion: true });
    await scrubTo(page, N);
    await page.locator('#left [data-tab="t-colour"]').click();
    const core = page.locator('#areas [data-area="core"]');
    const coreKnots = () =>
      page.evaluate(async () => {
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const t = window.tessaly!;
        return t.scene.marksOf().knots.filter((m) => t.units[m.i]?.area === 'core').length;
      });
    expect(await coreKnots()).toBeGreaterThan(0);
    await core.click();
    expect(await core.getAttribute('aria-pressed')).toBe('false');
    expect(await text(page, 'areas-count')).toBe('1 of 4 areas hidden');
    expect(await coreKnots()).toBe(0);
    await page.reload();
    await page.waitForFunction(() => 'tessaly' in window);
    expect(await page.evaluate(() => localStorage.getItem('tsy-hidden-tiny'))).toBe('["core"]');
    expect(await page.locator('#areas [data-area="core"]').getAttribute('aria-pressed')).toBe(
      'false',
    );
    await context.close();
  });
});

describe('a document taken into the tab', () => {
  test('"/open/" names it, keeps its choices under its short name and offers it as a card', async () => {
    const { context, page } = await open();
    const doc = JSON.parse(await readFile('tests/fixtures/small.measurement.json', 'utf8'));
    doc.repo = 'someone/tiny-copy (a fork)';
    const buffer = Buffer.from(JSON.stringify(doc));
    await Promise.all([
      page.waitForURL('**/open/'),
      page
        .locator('#mine-file')
        .setInputFiles({ name: 'tiny.json', mimeType: 'application/json', buffer }),
    ]);
    await page.waitForFunction(() => 'tessaly' in window);
    expect(await page.title()).toBe('someone/tiny-copy (a fork) · Tessaly');
    expect(await page.locator('#repo-badge').textContent()).toBe('your file');
    expect(await page.locator('#repo-badge').getAttribute('class')).toContain('local');
    const card = page.locator('#t-corpus .card:has(.badge.local)');
    await card.waitFor({ state: 'attached' });
    expect(await card.getAttribute('class')).toBe('card on');
    expect(await card.locator('a').getAttribute('href')).toBe('/open/');
    expect(await card.locator('.card-n').textContent()).toBe(
      '7 commits · someone/tiny-copy (a fork)',
    );
    // the card sits just before the measure-your-own section
    expect(
      await page.evaluate(() => document.getElementById('mine')!.previousElementSibling!.className),
    ).toBe('card on');

    await page.locator('#left [data-tab="t-colour"]').click();
    await page.locator('#areas [data-area="docs"]').click();
    expect(await page.evaluate(() => localStorage.getItem('tsy-hidden-tiny-copy'))).toBe(
      '["docs"]',
    );

    await page.goto(`${inject('siteUrl')}${PAGE}`);
    await page.waitForFunction(() => 'tessaly' in window);
    const elsewhere = page.locator('#t-corpus .card:has(.badge.local)');
    await elsewhere.waitFor({ state: 'attached' });
    expect(await elsewhere.getAttribute('class')).toBe('card');
    await context.close();
  });
});

describe('held card', () => {
  test('pointing at a trail shows the card; a click pins it', async () => {
    const { context, page } = await open(PAGE, { reducedMotion: true, width: 1800 });
    await scrubTo(page, N);
    // orbits unfurl from the centre after the jump; wait until the head stands still
    const head = await page.evaluate(async () => {
      const t = window.tessaly!;
      const unit = t.units.findIndex((u) => u.id === 'src/main.rs');
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      let last = { x: NaN, y: NaN };
      for (;;) {
        for (let i = 0; i < 5; i++) await frame();
        const now = t.scene.headOf(unit);
        if (now && Math.hypot(now.x - last.x, now.y - last.y) < 0.5) return now;
        if (now) last = now;
      }
    });
    expect(head).not.toBeNull();
    await page.mouse.move(head!.x - 2, head!.y + 1);
    await page.mouse.move(head!.x, head!.y);
    await page.locator('#held').waitFor({ state: 'visible' });
    expect(await text(page, 'held-id')).toBe('src/main.rs');
    expect(await page.locator('#held-nums dt').allTextContents()).toEqual(
      expect.arrayContaining(['lines', 'touched', 'being redone', 'peak complexity']),
    );
    // the card keeps 12 px clear of both open panels
    const box = (await page.locator('#held').boundingBox())!;
    const left = (await page.locator('#left').boundingBox())!;
    const right = (await page.locator('#right').boundingBox())!;
    expect(box.x).toBeGreaterThanOrEqual(left.x + left.width + 11);
    expect(box.x + box.width).toBeLessThanOrEqual(right.x - 11);
    expect(box.x).toBeGreaterThan(head!.x);

    await page.mouse.click(head!.x, head!.y);
    await page.mouse.move(40, 860);
    await page.waitForTimeout(800);
    expect(await page.locator('#held').isVisible()).toBe(true);
    // a second click anywhere on the stage lets go
    await page.mouse.click(700, 120);
    await page.mouse.move(700, 130);
    await page.locator('#held').waitFor({ state: 'hidden' });
    await context.close();
  });

  test('a folder orbit opens from the card and folds back from the note', async () => {
    const small = JSON.parse(await readFile('tests/fixtures/small.measurement.json', 'utf8'));
    const grouping = group(normalise(withFolders(small) as Measurement), 100);
    const folder = grouping.orbits.findIndex((o) => o.folder !== null);
    expect(folder).toBeGreaterThanOrEqual(0);

    const { context, page } = await open('/tests/page-folders/index.html');
    const note = page.locator('#orbit-note');
    await note.waitFor({ state: 'visible' });
    const loaded = await text(page, 'orbit-note-text');
    expect(loaded).toMatch(
      /^\d+ orbits for 145 files: \d+ of them stands? for a folder\. Double-click one to open it\.$/,
    );
    expect(await page.locator('#orbit-fold').isVisible()).toBe(false);

    await scrubTo(page, N);
    await page.evaluate((u) => window.tessaly!.scene.pin(u), folder);
    const openFolder = page.locator('#held [data-act="open"]');
    await openFolder.waitFor({ state: 'visible' });
    expect(await page.locator('#held .held-note').textContent()).toBe(
      'A folder drawn as one orbit.',
    );
    await openFolder.click();
    await page.locator('#orbit-fold').waitFor({ state: 'visible' });
    const opened = `Opened ${displayName(grouping.orbits[folder])}.`;
    expect((await text(page, 'orbit-note-text'))!.endsWith(opened)).toBe(true);
    await page.locator('#held').waitFor({ state: 'hidden' });

    await page.locator('#orbit-fold').click();
    expect(await text(page, 'orbit-note-text')).toBe(loaded);
    expect(await page.locator('#orbit-fold').isVisible()).toBe(false);
    await context.close();
  });
});

describe('theme', () => {
  /** The mean brightness of the opaque text the Scene draws on its overlay. */
  const overlayInk = (page: Page) =>
    page.evaluate(async () => {
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const tx = document.getElementById('tx') as HTMLCanvasElement;
      const data = tx.getContext('2d')!.getImageData(0, 0, tx.width, tx.height).data;
      let sum = 0;
      let n = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (data[i + 3] < 40) continue;
        sum += (data[i] + data[i + 1] + data[i + 2]) / 3;
        n++;
      }
      return n ? sum / n : -1;
    });

  test('the theme button switches to dark, is remembered, and the Scene reads the new ink', async () => {
    const { context, page } = await open();
    await scrubTo(page, 3);
    const light = await overlayInk(page);
    expect(light).toBeGreaterThanOrEqual(0);
    await page.locator('#theme').click();
    expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(
      true,
    );
    expect(await page.evaluate(() => localStorage.getItem('tsy-theme'))).toBe('dark');
    const dark = await overlayInk(page);
    expect(dark).toBeGreaterThan(light + 80);
    await page.reload();
    expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(
      true,
    );
    await context.close();
  });
});

test('the stored theme applies before the viewer runs', async () => {
  const context = await browser.newContext({ colorScheme: 'light' });
  await context.addInitScript(() => localStorage.setItem('tsy-theme', 'dark'));
  const page = await context.newPage();
  await page.route('**/assets/tessaly.js', (route) => route.abort());
  await page.goto(`${inject('siteUrl')}${PAGE}`);
  expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true);
  await context.close();

  const system = await browser.newContext({ colorScheme: 'dark' });
  const second = await system.newPage();
  await second.route('**/assets/tessaly.js', (route) => route.abort());
  await second.goto(`${inject('siteUrl')}${PAGE}`);
  expect(await second.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(
    true,
  );
  await system.close();
});

describe('layout', () => {
  // The home page at a wide and a narrow window in both themes: nothing runs past the window's
  // width and the stage keeps a drawable size; the two themes paint different backgrounds.
  test.each([1400, 700])('the home page at %d px wide', async (width) => {
    const home = await homeOrFixture();
    const { context, page } = await open(home, { width });
    const backgrounds: string[] = [];
    for (const theme of ['light', 'dark']) {
      if (theme === 'dark') await page.locator('#theme').click();
      await scrubTo(page, Math.min(40, await page.evaluate(() => window.tessaly!.scene.N)));
      const layout = await page.evaluate(() => {
        const stage = document.querySelector('canvas')!.getBoundingClientRect();
        return {
          overflow: document.documentElement.scrollWidth - window.innerWidth,
          stage: stage.width * stage.height,
          background: getComputedStyle(document.body).backgroundColor,
        };
      });
      expect(layout.overflow, theme).toBeLessThanOrEqual(0);
      expect(layout.stage, theme).toBeGreaterThan(0);
      backgrounds.push(layout.background);
    }
    expect(backgrounds[0]).not.toBe(backgrounds[1]);
    await context.close();
  });
});

/** The home page once the corpus is built into the site; the fixture page until then. */
async function homeOrFixture(): Promise<string> {
  const res = await fetch(`${inject('siteUrl')}/`);
  const html = await res.text();
  return /<script id="doc" type="application\/json">\s*\{/.test(html) ? '/' : PAGE;
}
