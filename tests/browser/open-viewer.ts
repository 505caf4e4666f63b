// Opens a viewer page of the built site in a fresh context (its own storage), as a returning
// reader would find it: the intro already seen unless asked otherwise.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { expect, inject } from 'vitest';

export interface ViewerOptions {
  intro?: boolean;
  width?: number;
  height?: number;
  reducedMotion?: boolean;
  dark?: boolean;
}

export interface OpenViewer {
  context: BrowserContext;
  page: Page;
}

export async function openViewer(
  browser: Browser,
  path: string,
  options: ViewerOptions = {},
): Promise<OpenViewer> {
  const context = await browser.newContext({
    viewport: { width: options.width ?? 1400, height: options.height ?? 900 },
    reducedMotion: options.reducedMotion ? 'reduce' : 'no-preference',
    colorScheme: options.dark ? 'dark' : 'light',
  });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (!options.intro) {
    await context.addInitScript(() => {
      if (!sessionStorage.getItem('seeded')) {
        localStorage.setItem('tsy-intro-seen', '1');
        sessionStorage.setItem('seeded', '1');
      }
    });
  }
  await page.goto(`${inject('siteUrl')}${path}`);
  await page.waitForFunction(() => 'tessaly' in window);
  expect(errors).toEqual([]);
  return { context, page };
}

/** Waits until the trails stand still after a jump (with reduced motion they stop turning). */
export function settledHeads(page: Page): Promise<{ unit: number; x: number; y: number }[]> {
  return page.evaluate(async () => {
    const scene = window.tessaly!.scene;
    const n = window.tessaly!.units.length;
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const heads = () =>
      Array.from({ length: n }, (_, unit) => ({ unit, head: scene.headOf(unit) }))
        .filter((e) => e.head !== null)
        .map((e) => ({ unit: e.unit, x: e.head!.x, y: e.head!.y }));
    let last = heads();
    for (;;) {
      for (let i = 0; i < 5; i++) await frame();
      const now = heads();
      const still =
        now.length === last.length &&
        now.every((h, i) => Math.hypot(h.x - last[i].x, h.y - last[i].y) < 0.5);
      if (still && now.length) return now;
      last = now;
    }
  });
}
