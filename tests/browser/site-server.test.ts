// The public site's server on loopback, with a small repository on a loopback code host: adding
// streams its stages and the new page plays, the pool's limits answer with sentences, a job over
// its time leaves nothing, removing needs the token, added pages survive a restart, a release
// placed in downloads is served and offered, and the engine downloaded from the site writes a
// page that plays from disk.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startSiteServer, type SiteServer } from '../../server/app.ts';
import type { ServerConfig } from '../../server/config.ts';
import { startGitHost, type GitHost } from '../../server/git-host.ts';
import { BUSY_CLIENT, QUEUE_FULL, timedOut } from '../../server/queue.ts';
import { launchChromium } from '../../testkit/chromium.ts';
import {
  add,
  COMMITS,
  listing,
  makeRepository,
  serverConfig,
  startHost,
  stopHost,
  TOKEN,
  type LoopbackHost,
} from './site-server-fixtures.ts';

let browser: Browser;
let scratch: string;
let gitHost: GitHost;
/** Takes every request and never answers: clones from it run until stopped. */
let hang: LoopbackHost;
/** Sends every request on to the real code host with a redirect. */
let redirect: LoopbackHost;
const logged: string[] = [];

const config = (dataDir: string, over: Partial<ServerConfig> = {}) =>
  serverConfig(dataDir, [gitHost.origin, hang.origin, redirect.origin], over);

const start = (c: ServerConfig) => startSiteServer({ config: c, log: (line) => logged.push(line) });

/** The page opened fresh, with no page errors, playing: its position moves past 0. */
async function expectPlays(page: Page, url: string, commits: number): Promise<void> {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(() => localStorage.setItem('tsy-intro-seen', '1'));
  await page.goto(url);
  await page.waitForFunction(() => 'tessaly' in window);
  await page.waitForFunction(
    (n) => document.getElementById('scrub')!.getAttribute('max') === String(n),
    commits,
  );
  await page.evaluate(() => {
    const speed = document.getElementById('speed') as HTMLInputElement;
    speed.value = '23'; // 6×
    speed.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.waitForFunction(() => Number(document.getElementById('commitN')!.textContent) >= 1);
  expect(await page.locator('#tl').textContent()).toMatch(new RegExp(`^commit \\d of ${commits}$`));
  expect(errors).toEqual([]);
}

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'tessaly-site-server-'));
  makeRepository(scratch, ['small', 'other', 'third']);
  gitHost = await startGitHost(join(scratch, 'host'));
  hang = await startHost(() => {});
  redirect = await startHost((req, res) =>
    res.writeHead(301, { location: `${gitHost.origin}${req.url}` }).end(),
  );
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await gitHost?.close();
  for (const host of [hang, redirect]) await stopHost(host);
  // The operator's token is never written to the log.
  expect(logged.join('\n')).not.toContain(TOKEN);
});

describe('adding and removing repositories', () => {
  let dataDir: string;
  let site: SiteServer;

  beforeAll(async () => {
    dataDir = join(scratch, 'data');
    site = await start(config(dataDir));
  });

  afterAll(async () => {
    await site?.close();
  });

  it('says adding is on, streams the stages, ends in done, and the new page plays', async () => {
    expect(await (await fetch(`${site.url}/api/status`)).json()).toEqual({ canAdd: true });
    const answer = await add(site, `${gitHost.origin}/owner/small.git`);
    expect(answer.status).toBe(200);
    expect(answer.response.headers['content-type']).toMatch(/^application\/x-ndjson/);
    const events = (await answer.lines()).map((line) => JSON.parse(line));
    const stages = events.slice(0, -1);
    expect(stages.length).toBeGreaterThan(3);
    for (const event of stages) expect(Object.keys(event)).toEqual(['stage']);
    expect(stages.map((e) => e.stage)).toContain('Cloning the repository');
    expect(JSON.stringify(stages)).not.toContain(scratch);
    expect(events.at(-1)).toEqual({ done: true, title: 'owner/small', slug: 'small' });

    const home = await (await fetch(`${site.url}/`)).text();
    expect(home).toContain('href="/r/small"');
    expect((await fetch(`${site.url}/code/small/0.json`)).status).toBe(200);
    const page = await browser.newPage();
    await expectPlays(page, `${site.url}/r/small/`, COMMITS);
    await page.close();
  });

  it('names its assets by their hashes for good, revalidates the rest, and compresses text', async () => {
    const get = (path: string, headers: Record<string, string> = {}) =>
      fetch(`${site.url}${path}`, { headers });
    const home = await get('/', { 'accept-encoding': 'br' });
    expect(home.headers.get('content-type')).toBe('text/html; charset=utf-8');
    expect(home.headers.get('cache-control')).toBe('no-cache');
    expect(home.headers.get('content-encoding')).toBe('br');
    expect(home.headers.get('content-security-policy')).toContain("default-src 'self'");
    const html = await home.text();
    const script = /src="(\/assets\/tessaly\.[0-9a-f]{12}\.js)"/.exec(html)![1];
    const sheet = /href="(\/fonts\/fonts\.[0-9a-f]{12}\.css)"/.exec(html)![1];
    expect(html).not.toMatch(/"\/assets\/tessaly\.(js|css)"/);

    const js = await get(script, { 'accept-encoding': 'gzip' });
    expect(js.headers.get('content-type')).toBe('text/javascript; charset=utf-8');
    expect(js.headers.get('cache-control')).toBe('public, max-age=31536000, immutable');
    expect(js.headers.get('content-encoding')).toBe('gzip');
    const fonts = await (await get(sheet)).text();
    const font = /url\(\.\/([a-z0-9-]+\.[0-9a-f]{12}\.woff2)\)/.exec(fonts)![1];
    const face = await get(`/fonts/${font}`);
    expect(face.headers.get('content-type')).toBe('font/woff2');
    expect(face.headers.get('cache-control')).toBe('public, max-age=31536000, immutable');

    // An older build's name still gets the file, only not for good; the plain names revalidate.
    const old = await get('/assets/tessaly.000000000000.js');
    expect(old.headers.get('cache-control')).toBe('no-cache');
    const plain = await get('/tessaly.py');
    expect(plain.headers.get('cache-control')).toBe('no-cache');
    expect((await get('/tessaly.py', { 'if-none-match': plain.headers.get('etag')! })).status).toBe(
      304,
    );
    expect((await get('/assets/missing.js')).status).toBe(404);
    expect((await get('/r/nobody/')).status).toBe(404);
  });

  it('refuses an address already here and one it must not fetch, before anything runs', async () => {
    const again = await add(site, `${gitHost.origin}/owner/small`);
    expect(again.status).toBe(409);
    expect(JSON.parse((await again.lines())[0])).toEqual({ error: 'owner/small is already here.' });
    const local = await add(site, 'file:///etc');
    expect(local.status).toBe(400);
    expect(listing(join(dataDir, 'work'))).toEqual([]);
  });

  it('does not follow a code host that redirects the clone elsewhere', async () => {
    const answer = await add(site, `${redirect.origin}/owner/third`);
    const events = (await answer.lines()).map((line) => JSON.parse(line));
    expect(events.at(-1)).toEqual({ error: `Could not clone ${redirect.origin}/owner/third.` });
    expect((await fetch(`${site.url}/r/third/`)).status).toBe(404);
  });

  it('adds through the page form and opens the new page', async () => {
    const page = await browser.newPage();
    await page.addInitScript(() => localStorage.setItem('tsy-intro-seen', '1'));
    await page.goto(`${site.url}/`);
    await page.evaluate(() =>
      document.querySelector<HTMLElement>('[data-tab="t-corpus"]')!.click(),
    );
    await page.locator('#add').waitFor({ state: 'visible' });
    await page.fill('#add-url', `${gitHost.origin}/owner/other`);
    await page.click('#add button[type="submit"]');
    await page.waitForURL(`${site.url}/r/other/`);
    await page.close();
    await expectPlays(await browser.newPage(), `${site.url}/r/other/`, COMMITS);
  });

  it('refuses a second job of the same visitor and a job past the full queue', async () => {
    const running = await add(site, `${hang.origin}/owner/one`, '127.0.0.1');
    expect(running.status).toBe(200);
    const second = await add(site, `${gitHost.origin}/owner/third`, '127.0.0.1');
    expect(second.status).toBe(429);
    expect(JSON.parse((await second.lines())[0])).toEqual({ error: BUSY_CLIENT });
    const waiting = await add(site, `${hang.origin}/owner/two`, '127.0.0.2');
    expect(waiting.status).toBe(200);
    const past = await add(site, `${gitHost.origin}/owner/third`, '127.0.0.3');
    expect(past.status).toBe(429);
    expect(JSON.parse((await past.lines())[0])).toEqual({ error: QUEUE_FULL });
    // Visitors who leave give their places back.
    running.response.destroy();
    waiting.response.destroy();
    await expect
      .poll(async () => (await add(site, `${gitHost.origin}/owner/third`, '127.0.0.3')).status, {
        timeout: 10_000,
      })
      .toBe(200);
  });

  it('removes only with the token, and never a sample that came with the site', async () => {
    const without = await fetch(`${site.url}/api/repos/small`, { method: 'DELETE' });
    expect(without.status).toBe(403);
    const wrong = await fetch(`${site.url}/api/repos/small`, {
      method: 'DELETE',
      headers: { authorization: 'Bearer not-the-token-at-all' },
    });
    expect(wrong.status).toBe(403);
    const bearer = { authorization: `Bearer ${TOKEN}` };
    const shipped = await fetch(`${site.url}/api/repos/ripgrep`, {
      method: 'DELETE',
      headers: bearer,
    });
    expect(shipped.status).toBe(403);
    expect((await fetch(`${site.url}/r/small/`)).status).toBe(200);
    // The operator's browser holds the token as a cookie; the page's Remove button uses it.
    const signIn = await fetch(`${site.url}/api/admin`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ token: TOKEN }),
    });
    expect(signIn.status).toBe(200);
    const cookie = signIn.headers.get('set-cookie')!.split(';')[0];
    const removed = await fetch(`${site.url}/api/repos/other`, {
      method: 'DELETE',
      headers: { cookie },
    });
    expect(await removed.json()).toEqual({ removed: 'other' });
    expect((await fetch(`${site.url}/r/other/`)).status).toBe(404);
    expect(await (await fetch(`${site.url}/`)).text()).not.toContain('href="/r/other"');
  });

  it('keeps the added repositories across a restart, leaving out a folder that is not one', async () => {
    await site.close();
    const broken = join(dataDir, 'added', 'broken');
    mkdirSync(broken);
    writeFileSync(join(broken, 'sample.json'), JSON.stringify({ slug: 'broken', url: 'x' }));
    writeFileSync(join(broken, 'measurement.json'), '{"repo": 1}');
    site = await start(config(dataDir));
    expect(logged).toContain('added repositories: broken is not a whole measurement; left out');
    const home = await (await fetch(`${site.url}/`)).text();
    expect(home).not.toContain('/r/broken');
    expect(home).toContain('href="/r/small"');
    expect((await fetch(`${site.url}/r/small/`)).status).toBe(200);
    expect((await fetch(`${site.url}/code/small/0.json`)).status).toBe(200);
  });
});

/** Runs `body` against a server of its own on a fresh data folder, and stops it after. */
async function withSite(
  name: string,
  over: Partial<ServerConfig>,
  body: (site: SiteServer, dataDir: string) => Promise<void>,
  prepare: (dataDir: string) => void = () => {},
): Promise<void> {
  const dataDir = join(scratch, name);
  prepare(dataDir);
  const site = await start(config(dataDir, over));
  try {
    await body(site, dataDir);
  } finally {
    await site.close();
  }
}

describe('limits of one site', () => {
  it('refuses a repository past the most it keeps, with a sentence, before anything runs', () =>
    withSite('data-full', { maxAdded: 0 }, async (site, dataDir) => {
      const answer = await add(site, `${gitHost.origin}/owner/third`);
      expect(answer.status).toBe(507);
      expect(JSON.parse((await answer.lines())[0])).toEqual({
        error: 'This site holds all the added repositories it can for now.',
      });
      expect(listing(join(dataDir, 'work'))).toEqual([]);
    }));

  it('stops a job over its time limit, says so, and leaves nothing behind', () =>
    withSite('data-slow', { jobSeconds: 1 }, async (site, dataDir) => {
      const answer = await add(site, `${hang.origin}/owner/slow`);
      expect(answer.status).toBe(200);
      const events = (await answer.lines()).map((line) => JSON.parse(line));
      expect(events.at(-1)).toEqual({ error: timedOut(1) });
      expect(listing(join(dataDir, 'work'))).toEqual([]);
      expect(listing(join(dataDir, 'added'))).toEqual([]);
    }));
});

describe('downloads', () => {
  const archive = 'tessaly-0.4.0-linux-x86_64.tar.gz';
  const placeRelease = (dataDir: string) => {
    mkdirSync(join(dataDir, 'downloads'), { recursive: true });
    writeFileSync(join(dataDir, 'downloads', 'latest.json'), JSON.stringify({ version: '0.4.0' }));
    writeFileSync(join(dataDir, 'downloads', archive), 'archive bytes');
  };

  it('serves a release placed there and offers it on the pages', () =>
    withSite(
      'data-release',
      {},
      async (site) => {
        const manifest = await fetch(`${site.url}/downloads/latest.json`);
        expect(manifest.headers.get('cache-control')).toBe('no-cache');
        expect(await manifest.json()).toEqual({ version: '0.4.0' });
        const download = await fetch(`${site.url}/downloads/${archive}`);
        expect(download.headers.get('content-type')).toBe('application/gzip');
        expect(await download.text()).toBe('archive bytes');
        for (const path of ['/downloads/missing.deb', '/downloads/%2e%2e%2fadded', '/downloads/']) {
          expect((await fetch(`${site.url}${path}`)).status).toBe(404);
        }
        const open = await (await fetch(`${site.url}/open/`)).text();
        expect(open).toContain('<button id="get-app"');
        expect(open).toContain(`href="/downloads/${archive}"`);
      },
      placeRelease,
    ));

  it('gives the engine as one file that runs isolated and writes a page that plays from disk', () =>
    withSite('data-download', { allowedHosts: [] }, async (site) => {
      expect(await (await fetch(`${site.url}/api/status`)).json()).toEqual({ canAdd: false });
      // Without a release the pages offer no app.
      expect(await (await fetch(`${site.url}/`)).text()).not.toContain('id="get-app"');
      const download = await fetch(`${site.url}/tessaly.py`);
      expect(download.status).toBe(200);
      const folder = mkdtempSync(join(tmpdir(), 'tessaly-download-'));
      writeFileSync(join(folder, 'tessaly.py'), Buffer.from(await download.arrayBuffer()));
      execFileSync(
        '/usr/bin/python3',
        ['-I', 'tessaly.py', join(scratch, 'work'), '--out', 'page.html', '--no-open'],
        { cwd: folder, env: { PATH: process.env.PATH, HOME: folder }, stdio: 'ignore' },
      );
      expect(readdirSync(folder).sort()).toEqual(['page.html', 'tessaly.py']);
      const page = await browser.newPage();
      await expectPlays(page, `file://${join(folder, 'page.html')}`, COMMITS);
      await page.close();
    }));
});
