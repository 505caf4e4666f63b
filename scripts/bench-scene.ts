// Frame cost of the scene at the end of a long history: 10,000 commits, 100 orbits.
// Prints the median and 95th percentile of the CPU time spent in the frame function. The page
// waits for the GPU after every frame, outside the timing; under a software rasteriser that wait
// is long (about a second a frame), so the run takes a few minutes.
import { launchChromium } from '../tests/browser/chromium.ts';
import { buildSceneFixture } from '../tests/browser/fixtures/scene/build.ts';
import { startStaticServer } from './static-server.ts';

const COMMITS = 10_000;
const ORBITS = 100;
const WARMUP = 30;
const FRAMES = 150;

await buildSceneFixture();
const server = await startStaticServer({ root: 'build/tests', port: 0 });
const browser = await launchChromium();
try {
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
      const { times, instances } = f.bench(frames);
      return { times, instances, knots: s.marksOf().knots.length };
    },
    [COMMITS, ORBITS, WARMUP, FRAMES] as const,
  );
  const sorted = [...result.times].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  console.log(`scene frame, ${COMMITS} commits, ${result.knots} orbits drawn, ${FRAMES} frames`);
  console.log(`  median   ${at(0.5).toFixed(2)} ms`);
  console.log(`  p95      ${at(0.95).toFixed(2)} ms`);
  console.log(`  instances per frame ${result.instances}`);
} finally {
  await browser.close();
  await server.close();
}
