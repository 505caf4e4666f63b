// What recording costs the scene in Chromium: the interval between animation frames on a sample
// page for a few seconds without and then with a recording running, and the size of a 10-second
// recording. The figures are for the machine they run on (SwiftShader draws on the CPU).
import { mkdtemp, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { launchChromium } from '../testkit/chromium.ts';
import { startStaticServer } from '../testkit/static-server.ts';

const SECONDS = 4;
const RECORDING_SECONDS = 10;

// Passed as text: the page runs it as written, without the helpers the TypeScript loader adds.
function frameIntervals(page: Page, seconds: number): Promise<number[]> {
  return page.evaluate(`new Promise((resolve) => {
    const intervals = [];
    let last = performance.now();
    const end = last + ${seconds * 1000};
    const tick = (now) => {
      intervals.push(now - last);
      last = now;
      if (now < end) requestAnimationFrame(tick);
      else resolve(intervals);
    };
    requestAnimationFrame(tick);
  })`);
}

function summary(intervals: number[]): string {
  const sorted = [...intervals].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms (${intervals.length} frames)`;
}

const server = await startStaticServer({ root: 'build/site', port: 0 });
const browser = await launchChromium();
const folder = await mkdtemp(join(tmpdir(), 'tessaly-bench-rec-'));
try {
  const context = await browser.newContext({
    viewport: { width: 1440, height: 900 },
    acceptDownloads: true,
  });
  await context.addInitScript(() => localStorage.setItem('tsy-intro-seen', '1'));
  const page = await context.newPage();
  await page.goto(`${server.url}/r/fd/`);
  await page.waitForFunction(() => 'tessaly' in window);
  await page.waitForTimeout(1000);
  console.log(`frame interval without recording: ${summary(await frameIntervals(page, SECONDS))}`);
  await page.click('#rec');
  console.log(`frame interval while recording:   ${summary(await frameIntervals(page, SECONDS))}`);
  await page.waitForTimeout((RECORDING_SECONDS - SECONDS) * 1000);
  const downloading = page.waitForEvent('download');
  await page.click('#rec');
  const download = await downloading;
  const file = join(folder, download.suggestedFilename());
  await download.saveAs(file);
  const bytes = (await stat(file)).size;
  console.log(
    `a ${RECORDING_SECONDS}-second recording at 1440x900: ${(bytes / 1048576).toFixed(2)} MB (${download.suggestedFilename()})`,
  );
} finally {
  await browser.close();
  await server.close();
  await rm(folder, { recursive: true, force: true });
}
