// Frame cost of the scene at the end of a long history: 10,000 and 50,000 commits, 100 orbits.
// Prints the median and 95th percentile of the CPU time spent in the frame function, the time
// the GPU then takes to finish the frame, and the shapes drawn and bytes sent to the GPU per
// frame. Under a software rasteriser the GPU part is long, so the run takes a few minutes.
// Then the built home page as a visitor sees it at 1440x900 under the same software rasteriser:
// the median and 95th percentile interval between the frames it shows while it plays.
import { launchChromium } from '../testkit/chromium.ts';
import { buildSceneFixture } from '../testkit/scene-fixture.ts';
import { startStaticServer } from '../testkit/static-server.ts';

const SIZES = [10_000, 50_000];
const HOME_SECONDS = 8;
const ORBITS = 100;
const WARMUP = 10;
const FRAMES = 40;

await buildSceneFixture();
const server = await startStaticServer({ root: 'build/tests', port: 0 });
const browser = await launchChromium();
try {
  for (const commits of SIZES) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(`${server.url}/scene/index.html`);
    await page.waitForFunction(() => document.body.dataset.ready === '1');
    const result = await page.evaluate(
      ([commits, orbits, warmup, frames]) => {
        const f = window.sceneFixture;
        f.loadSynthetic(commits, orbits, { reducedMotion: false });
        const s = f.scene();
        s.toggle();
        s.setK(s.N);
        f.tick(1600);
        f.bench(warmup);
        return { ...f.bench(frames), knots: s.marksOf().knots.length };
      },
      [commits, ORBITS, WARMUP, FRAMES] as const,
    );
    const at = (list: number[], q: number) => {
      const sorted = [...list].sort((a, b) => a - b);
      return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    };
    console.log(`scene frame, ${commits} commits, ${result.knots} orbits drawn, ${FRAMES} frames`);
    console.log(
      `  CPU median ${at(result.times, 0.5).toFixed(2)} ms, p95 ${at(result.times, 0.95).toFixed(2)} ms`,
    );
    console.log(`  GPU median ${at(result.gpu, 0.5).toFixed(1)} ms`);
    console.log(
      `  shapes per frame ${result.instances}, bytes uploaded per frame ${result.uploads}`,
    );
    await page.close();
  }
  await homePageFrames();
} finally {
  await browser.close();
  await server.close();
}

async function homePageFrames(): Promise<void> {
  const site = await startStaticServer({ root: 'build/site', port: 0 });
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.addInitScript(() => localStorage.setItem('tsy-intro-seen', '1'));
  await page.goto(`${site.url}/`);
  await page.waitForFunction(() => 'tessaly' in window);
  // Plain text, so the bundler's helpers for named functions do not reach the page.
  const intervals: number[] = await page.evaluate(`new Promise((done) => {
    const seen = [];
    const end = performance.now() + ${HOME_SECONDS * 1000};
    let last = performance.now();
    requestAnimationFrame(function step(now) {
      seen.push(now - last);
      last = now;
      if (now < end) requestAnimationFrame(step);
      else done(seen.slice(3));
    });
  })`);
  const sorted = [...intervals].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  console.log(`home page at 1440x900, ${intervals.length} frames in ${HOME_SECONDS} s`);
  console.log(`  frame interval median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms`);
  await page.close();
  await site.close();
}
