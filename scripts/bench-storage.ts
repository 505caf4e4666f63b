// Taking the same long history into a tab again and again, as reopening a kept measurement
// does: prints how long the 1st, 50th, 100th and 200th hand-over to "/open/" take (the text
// read, checked and written to the tab's storage), and the records and bytes the storage
// holds afterwards. The page "/open/" itself is not loaded, so only the intake is timed.
// Run after `make site`: node_modules/.bin/tsx scripts/bench-storage.ts [site folder]
import { mkdir, writeFile } from 'node:fs/promises';
import { launchChromium } from '../testkit/chromium.ts';
import { largeDocument } from '../testkit/large-document.ts';
import { startStaticServer } from '../testkit/static-server.ts';

const COMMITS = 20_000;
const UNITS = 2_000;
const OPENS = 200;
const SHOWN = new Set([1, 50, 100, 200]);
const site = process.argv[2] ?? 'build/site';

await mkdir('build/bench', { recursive: true });
await writeFile(`build/bench/${COMMITS}.json`, JSON.stringify(largeDocument(COMMITS, UNITS)));
const server = await startStaticServer({
  root: site,
  extraRoots: { '/bench/': 'build/bench' },
  port: 0,
});
const browser = await launchChromium();

try {
  const page = await browser.newPage();
  await page.addInitScript(() => localStorage.setItem('tsy-intro-seen', '1'));
  let handedOver: () => void = () => {};
  // The hand-over ends in a navigation to "/open/": answered with no content, so the page stays.
  await page.route('**/open/', (route) => {
    handedOver();
    return route.fulfill({ status: 204 });
  });
  await page.goto(`${server.url}/`);
  await page.waitForFunction(() => window.tessaly !== undefined);
  await page.evaluate(async (n) => {
    const text = await (await fetch(`/bench/${n}.json`)).text();
    (window as unknown as { benchFile: File }).benchFile = new File([text], 'large.json');
  }, COMMITS);
  for (let open = 1; open <= OPENS; open++) {
    const seen = new Promise<void>((resolve) => (handedOver = resolve));
    const started = performance.now();
    await page.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add((window as unknown as { benchFile: File }).benchFile);
      for (const type of ['dragenter', 'dragover', 'drop']) {
        document.body.dispatchEvent(
          new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }),
        );
      }
    });
    await seen;
    if (SHOWN.has(open)) {
      console.log(`open ${open}: ${((performance.now() - started) / 1000).toFixed(2)} s`);
    }
  }
  const held = await page.evaluate(async () => {
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const open = indexedDB.open('tessaly', 1);
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    const keys = await new Promise<IDBValidKey[]>((resolve) => {
      const all = db.transaction('docs').objectStore('docs').getAllKeys();
      all.onsuccess = () => resolve(all.result);
    });
    return { records: keys.length, bytes: (await navigator.storage.estimate()).usage ?? 0 };
  });
  console.log(
    `after ${OPENS} opens of ${COMMITS} commits: ${held.records} records, ` +
      `${(held.bytes / 2 ** 20).toFixed(0)} MB of storage`,
  );
} finally {
  await browser.close();
  await server.close();
}
