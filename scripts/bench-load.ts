// Opening long histories as a user would: a measurement dropped on the home page of the built
// site. For 5,000, 20,000 and 50,000 commits prints the time from the drop to the first frame
// of the scene, the JS heap after a collection, and the frame time at the end of the history.
// Run after `make site`: node_modules/.bin/tsx scripts/bench-load.ts [site folder]
import { mkdir, writeFile } from 'node:fs/promises';
import { launchChromium } from '../testkit/chromium.ts';
import { largeDocument } from '../testkit/large-document.ts';
import { startStaticServer } from '../testkit/static-server.ts';

const SIZES: [commits: number, units: number][] = [
  [5_000, 500],
  [20_000, 2_000],
  [50_000, 10_000],
];
const FRAMES = 40;
const site = process.argv[2] ?? 'build/site';

await mkdir('build/bench', { recursive: true });
for (const [commits] of SIZES) {
  const units = SIZES.find(([c]) => c === commits)![1];
  await writeFile(`build/bench/${commits}.json`, JSON.stringify(largeDocument(commits, units)));
}
const server = await startStaticServer({
  root: site,
  extraRoots: { '/bench/': 'build/bench' },
  port: 0,
});
const browser = await launchChromium();

try {
  for (const [commits, units] of SIZES) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.addInitScript(() => localStorage.setItem('tsy-intro-seen', '1'));
    await page.goto(`${server.url}/`);
    await page.waitForFunction(() => window.tessaly !== undefined);
    const dropped = await page.evaluate(async (n) => {
      const text = await (await fetch(`/bench/${n}.json`)).text();
      const transfer = new DataTransfer();
      transfer.items.add(new File([text], `large-${n}.json`));
      const at = performance.timeOrigin + performance.now();
      for (const type of ['dragenter', 'dragover', 'drop']) {
        document.body.dispatchEvent(
          new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }),
        );
      }
      return at;
    }, commits);
    await page.waitForURL('**/open/', { timeout: 180_000 });
    await page.waitForFunction(() => window.tessaly !== undefined, null, {
      timeout: 180_000,
      polling: 50,
    });
    const firstFrame = await page.evaluate(
      () =>
        new Promise<number>((resolve) =>
          requestAnimationFrame(() => resolve(performance.timeOrigin + performance.now())),
        ),
    );
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    const heap = (await cdp.send('Runtime.getHeapUsage')).usedSize;
    // Given as text: the bundler would wrap a named inner function in a helper the page lacks.
    const frame = (await page.evaluate(`(async () => {
      const scene = window.tessaly.scene;
      if (scene.toggle()) scene.toggle();
      scene.setK(scene.N);
      const stamps = [];
      await new Promise((resolve) => {
        const tick = (now) => {
          stamps.push(now);
          if (stamps.length > ${FRAMES}) resolve();
          else requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
      const gaps = stamps.slice(1).map((t, i) => t - stamps[i]).sort((a, b) => a - b);
      return gaps[Math.floor(gaps.length / 2)];
    })()`)) as number;
    console.log(
      `${commits} commits / ${units} units: drop → first frame ${((firstFrame - dropped) / 1000).toFixed(2)} s, ` +
        `heap ${(heap / 2 ** 20).toFixed(0)} MB, frame at the end ${frame.toFixed(1)} ms (median of ${FRAMES})`,
    );
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}
