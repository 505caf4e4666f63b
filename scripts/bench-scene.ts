// Frame cost of the scene under a software rasteriser, at each level of detail and as the scene
// chooses the level itself.
// 1. A long history (10,000 and 50,000 commits, 100 orbits) drawn frame by frame at every level:
//    the CPU time of the frame function, the time the GPU then takes to finish the frame, and the
//    shapes drawn and bytes sent to the GPU per frame. The GPU part is long, so this takes minutes.
// 2. The built home page as a visitor sees it at 1440x900, early in its history and late in it
//    (every orbit out): the median and 95th percentile interval between the frames it shows while
//    it plays, at full detail and with the detail chosen from the frame times, and the levels the
//    frames were drawn at.
// 3. The same for the long histories on a full-window stage at 1440x900.
// `--live` runs the last two only. Reads the built site: run `make site` first.
import type { Page } from 'playwright-core';
import { launchChromium } from '../testkit/chromium.ts';
import { buildSceneFixture } from '../testkit/scene-fixture.ts';
import { startStaticServer } from '../testkit/static-server.ts';

const SIZES = [10_000, 50_000];
const LEVELS = [0, 1, 2, 3];
const ORBITS = 100;
const WARMUP = 10;
const FRAMES = 40;
/** Seconds of frames measured per case, after this many to settle. */
const LIVE_SECONDS = 8;
const SETTLE_SECONDS = 3;
const VIEWPORT = { width: 1440, height: 900 };

const at = (list: readonly number[], q: number) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

await buildSceneFixture();
const server = await startStaticServer({ root: 'build/tests', port: 0 });
const browser = await launchChromium();
try {
  if (!process.argv.includes('--live')) for (const commits of SIZES) await framesByLevel(commits);
  await homePageFrames();
  for (const commits of SIZES) await longHistoryFrames(commits);
} finally {
  await browser.close();
  await server.close();
}

async function framesByLevel(commits: number): Promise<void> {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(`${server.url}/scene/index.html`);
  await page.waitForFunction(() => document.body.dataset.ready === '1');
  console.log(`scene frame, ${commits} commits, ${ORBITS} orbits, ${FRAMES} frames a level`);
  for (const detail of LEVELS) {
    const result = await page.evaluate(
      ([commits, orbits, warmup, frames, detail]) => {
        const f = window.sceneFixture;
        f.loadSynthetic(commits, orbits, { reducedMotion: false, detail });
        const s = f.scene();
        s.toggle();
        s.setK(s.N);
        f.tick(1600);
        f.bench(warmup);
        return { ...f.bench(frames), knots: s.marksOf().knots.length };
      },
      [commits, ORBITS, WARMUP, FRAMES, detail] as const,
    );
    console.log(
      `  level ${detail}: CPU median ${at(result.times, 0.5).toFixed(2)} ms, ` +
        `p95 ${at(result.times, 0.95).toFixed(2)} ms; GPU median ${at(result.gpu, 0.5).toFixed(1)} ms; ` +
        `${result.instances} shapes, ${result.uploads} bytes uploaded per frame, ` +
        `${result.knots} orbits drawn`,
    );
  }
  await page.close();
}

interface Run {
  intervals: number[];
  levels: number[];
}

/**
 * The intervals between the page's frames for a while, and the level each frame was drawn at;
 * `scene` is an expression for the page's Scene.
 */
async function watch(page: Page, scene: string): Promise<Run> {
  // Plain text, so the bundler's helpers for named functions do not reach the page.
  return page.evaluate(`new Promise((done) => {
    const settle = performance.now() + ${SETTLE_SECONDS * 1000};
    const end = settle + ${LIVE_SECONDS * 1000};
    const intervals = [];
    const levels = [];
    let last = performance.now();
    requestAnimationFrame(function step(now) {
      if (now > settle) {
        intervals.push(now - last);
        levels.push(${scene}.detail());
      }
      last = now;
      if (now < end) requestAnimationFrame(step);
      else done({ intervals, levels });
    });
  })`);
}

function report(label: string, run: Run): void {
  const counts = [0, 0, 0, 0];
  for (const level of run.levels) counts[level]++;
  const share = counts
    .map((n, level) => [level, Math.round((100 * n) / Math.max(1, run.levels.length))])
    .filter(([, pct]) => pct > 0)
    .map(([level, pct]) => `level ${level} ${pct} %`)
    .join(', ');
  const changes = run.levels.filter((level, i) => i > 0 && level !== run.levels[i - 1]).length;
  console.log(
    `  ${label}: frame interval median ${at(run.intervals, 0.5).toFixed(1)} ms, ` +
      `p95 ${at(run.intervals, 0.95).toFixed(1)} ms, ${run.intervals.length} frames; ${share}; ` +
      `${changes} changes of level`,
  );
}

/** Full detail, then the level chosen from the frame times, from the same place each time. */
async function sideBySide(page: Page, scene: string, place: string): Promise<void> {
  await page.evaluate(`${scene}.setDetail(0); ${place}`);
  report('full detail', await watch(page, scene));
  await page.evaluate(`${scene}.setDetail(null); ${place}`);
  report('chosen', await watch(page, scene));
}

async function homePageFrames(): Promise<void> {
  const site = await startStaticServer({ root: 'build/site', port: 0 });
  const page = await browser.newPage({ viewport: VIEWPORT });
  await page.addInitScript(() => localStorage.setItem('tsy-intro-seen', '1'));
  await page.goto(`${site.url}/`);
  await page.waitForFunction(() => 'tessaly' in window);
  const scene = 'window.tessaly.scene';
  console.log(`home page at ${VIEWPORT.width}x${VIEWPORT.height}, ${LIVE_SECONDS} s a case`);
  console.log(' early in the history (from commit 0)');
  await sideBySide(page, scene, `${scene}.restart()`);
  console.log(' late in the history (from 20 commits before the end)');
  await sideBySide(page, scene, `${scene}.setK(${scene}.N - 20)`);
  await page.close();
  await site.close();
}

async function longHistoryFrames(commits: number): Promise<void> {
  const page = await browser.newPage({ viewport: VIEWPORT });
  await page.goto(`${server.url}/scene/index.html`);
  await page.waitForFunction(() => document.body.dataset.ready === '1');
  await page.evaluate(
    ([commits, orbits]) =>
      window.sceneFixture.loadSynthetic(commits, orbits, { reducedMotion: false, live: true }),
    [commits, ORBITS] as const,
  );
  const scene = 'window.sceneFixture.scene()';
  console.log(
    `full-window stage at ${VIEWPORT.width}x${VIEWPORT.height}, ${commits} commits, ` +
      `${ORBITS} orbits, from 20 commits before the end`,
  );
  await sideBySide(page, scene, `${scene}.setK(${scene}.N - 20)`);
  await page.close();
}
