// The site server against hostile repositories, a tampered data folder and careless operators:
// no request waits on another's large file, links never lead out of the data folder, a failure
// is a sentence for the visitor and a cause in the log, a server killed mid-add leaves no engine
// running once it starts again, and damaged or foreign things in the data folder neither stop
// it nor block a name.
import { spawn, type ChildProcess } from 'node:child_process';
import {
  cpSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startSiteServer, type SiteServer } from '../../server/app.ts';
import type { ServerConfig } from '../../server/config.ts';
import { liveGroupMembers } from '../../server/engine-groups.ts';
import { startGitHost, type GitHost } from '../../server/git-host.ts';
import { SERVER_FAILURE } from '../../server/queue.ts';
import {
  add,
  events,
  listing,
  makeRepository,
  serverConfig,
  startHost,
  stopHost,
  TOKEN,
  type LoopbackHost,
} from './site-server-fixtures.ts';

let scratch: string;
let gitHost: GitHost;
/** Takes every request and never answers: clones from it run until stopped. */
let hang: LoopbackHost;
const logged: string[] = [];

const config = (dataDir: string, over: Partial<ServerConfig> = {}) =>
  serverConfig(dataDir, [gitHost.origin, hang.origin], over);

const start = (dataDir: string, over: Partial<ServerConfig> = {}) =>
  startSiteServer({ config: config(dataDir, over), log: (line) => logged.push(line) });

/** A data folder holding the shipped sample `fd` as the added repository `slug`. */
function addedCopy(dataDir: string, slug: string): string {
  const folder = join(dataDir, 'added', slug);
  mkdirSync(join(folder, 'code'), { recursive: true });
  cpSync('assets/corpus/fd/measurement.json', join(folder, 'measurement.json'));
  const entry = { slug, repo: `owner/${slug}`, url: `https://h.example/owner/${slug}`, added: '' };
  writeFileSync(join(folder, 'sample.json'), JSON.stringify(entry));
  return folder;
}

async function withSite(
  name: string,
  body: (site: SiteServer, dataDir: string) => Promise<void>,
  prepare: (dataDir: string) => void = () => {},
  over: Partial<ServerConfig> = {},
): Promise<void> {
  const dataDir = join(scratch, name);
  mkdirSync(dataDir, { recursive: true });
  prepare(dataDir);
  const site = await start(dataDir, over);
  try {
    await body(site, dataDir);
  } finally {
    await site.close();
  }
}

/** The longest time /api/status took while `during` ran, polled every 20 ms. */
async function longestStatusWait(site: SiteServer, during: Promise<unknown>): Promise<number> {
  let done = false;
  let longest = 0;
  const polling = (async () => {
    while (!done) {
      const began = performance.now();
      await (await fetch(`${site.url}/api/status`)).json();
      longest = Math.max(longest, performance.now() - began);
      await new Promise((wake) => setTimeout(wake, 20));
    }
  })();
  await during.finally(() => (done = true));
  await polling;
  return longest;
}

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'tessaly-site-hostile-'));
  makeRepository(scratch, ['small', 'half', 'moved', 'dropped']);
  makeRepository(
    scratch,
    ['wordy'],
    (i) => `${'A very long subject '.repeat(i === 1 ? 400 : 1)}${i}`,
    join(scratch, 'wordy-work'),
  );
  gitHost = await startGitHost(join(scratch, 'host'));
  hang = await startHost(() => {});
});

afterAll(async () => {
  await gitHost?.close();
  await stopHost(hang);
  expect(logged.join('\n')).not.toContain(TOKEN);
  rmSync(scratch, { recursive: true, force: true });
});

describe('large files and long texts', () => {
  it('answers another visitor within a second while a large code history is first served', () =>
    withSite(
      'data-large',
      async (site) => {
        for (const [name, size] of [
          ['0.json', 120 * 1024 * 1024],
          ['1.json', 12 * 1024 * 1024],
        ] as const) {
          const served = fetch(`${site.url}/code/big/${name}`, {
            headers: { 'accept-encoding': 'br, gzip' },
          }).then(async (r) => (await r.arrayBuffer()).byteLength);
          expect(await longestStatusWait(site, served)).toBeLessThan(1000);
          expect(await served).toBe(size);
        }
      },
      (dataDir) => {
        const code = join(addedCopy(dataDir, 'big'), 'code');
        const text = (bytes: number) =>
          `{"path":"big.rs","snaps":[${'{"k":0,"lines":["x"]},'.repeat(bytes / 22 - 2)}{"k":1}]}`;
        writeFileSync(join(code, '0.json'), text(120 * 1024 * 1024).padEnd(120 * 1024 * 1024));
        writeFileSync(join(code, '1.json'), text(12 * 1024 * 1024).padEnd(12 * 1024 * 1024));
      },
    ));

  it('cuts a commit subject that would not read well, and says so with an ellipsis', () =>
    withSite('data-wordy', async (site) => {
      const answer = await add(site, `${gitHost.origin}/owner/wordy`);
      expect((await events(answer)).at(-1)).toMatchObject({ done: true, slug: 'wordy' });
      const page = await (await fetch(`${site.url}/r/wordy/`)).text();
      expect(page).toContain('A very long subject 0');
      expect(page).not.toContain('A very long subject '.repeat(20));
      expect(page).toMatch(/"(A very long subject ){9}A very long subject…"/);
    }));
});

describe('the data folder', () => {
  it('serves no file that a link leads out of the folder it belongs to', () =>
    withSite(
      'data-links',
      async (site) => {
        for (const path of [
          '/downloads/passwd',
          '/code/linked/0.json',
          '/code/folder/0.json',
          '/code/big/1.json',
        ]) {
          const response = await fetch(`${site.url}${path}`);
          expect([path, response.status]).toEqual([path, 404]);
          expect(await response.text()).not.toContain('root:');
        }
        expect((await fetch(`${site.url}/code/big/0.json`)).status).toBe(200);
      },
      (dataDir) => {
        mkdirSync(join(dataDir, 'downloads'), { recursive: true });
        symlinkSync('/etc/passwd', join(dataDir, 'downloads', 'passwd'));
        symlinkSync('/etc/passwd', join(addedCopy(dataDir, 'linked'), 'code', '0.json'));
        const folder = addedCopy(dataDir, 'folder');
        rmSync(join(folder, 'code'), { recursive: true });
        mkdirSync(join(dataDir, 'elsewhere'));
        writeFileSync(join(dataDir, 'elsewhere', '0.json'), '{"secret": "root:"}');
        symlinkSync(join(dataDir, 'elsewhere'), join(folder, 'code'));
        const big = join(addedCopy(dataDir, 'big'), 'code');
        writeFileSync(join(big, '0.json'), '{"path":"a","snaps":[]}');
        // Inside the data folder, but another repository's: still out of bounds.
        symlinkSync(join(dataDir, 'elsewhere', '0.json'), join(big, '1.json'));
      },
    ));

  it('replaces a damaged folder left in added/ by the new measurement, setting it aside', () =>
    withSite(
      'data-damaged',
      async (site, dataDir) => {
        expect(logged).toContain('added repositories: half is not a whole measurement; left out');
        const answer = await add(site, `${gitHost.origin}/owner/half`);
        expect((await events(answer)).at(-1)).toEqual({
          done: true,
          title: 'owner/half',
          slug: 'half',
        });
        expect((await fetch(`${site.url}/r/half/`)).status).toBe(200);
        const aside = listing(join(dataDir, 'set-aside'));
        expect(aside).toHaveLength(1);
        expect(readFileSync(join(dataDir, 'set-aside', aside[0], 'note.txt'), 'utf8')).toBe('x');
        expect(logged.some((l) => l.includes('moved the damaged added/half'))).toBe(true);
      },
      (dataDir) => {
        mkdirSync(join(dataDir, 'added', 'half'), { recursive: true });
        writeFileSync(join(dataDir, 'added', 'half', 'note.txt'), 'x');
      },
    ));

  it('stops the start with a sentence naming a folder that is a file', async () => {
    for (const name of ['added', 'downloads']) {
      const dataDir = join(scratch, `data-file-${name}`);
      mkdirSync(dataDir, { recursive: true });
      writeFileSync(join(dataDir, name), 'not a folder');
      await expect(start(dataDir)).rejects.toThrow(`${join(dataDir, name)} is not a folder`);
    }
  });

  it('clears from scratch/ only what this server made there, and says what', () =>
    withSite(
      'data-scratch',
      async (_site, dataDir) => {
        expect(listing(join(dataDir, 'scratch'))).toEqual(['operator-notes.txt']);
        expect(logged).toContain('start-up: removing scratch/job-a1B2c3, left by an earlier run');
      },
      (dataDir) => {
        mkdirSync(join(dataDir, 'scratch', 'job-a1B2c3'), { recursive: true });
        writeFileSync(join(dataDir, 'scratch', 'operator-notes.txt'), 'mine');
      },
    ));
});

describe('failures', () => {
  it('makes scratch/ again when it is gone, and moves a measurement across file systems', () =>
    withSite('data-moved', async (site, dataDir) => {
      rmSync(join(dataDir, 'scratch'), { recursive: true });
      const elsewhere = mkdtempSync(join('/dev/shm', 'tessaly-added-'));
      try {
        // added/ on another file system than scratch/, where one rename cannot move a folder.
        rmSync(join(dataDir, 'added'), { recursive: true });
        symlinkSync(elsewhere, join(dataDir, 'added'));
        expect(statSync(elsewhere).dev).not.toBe(statSync(dataDir).dev);
        const answer = await add(site, `${gitHost.origin}/owner/moved`);
        expect((await events(answer)).at(-1)).toMatchObject({ done: true, slug: 'moved' });
        expect((await fetch(`${site.url}/code/moved/0.json`)).status).toBe(200);
        expect(listing(elsewhere)).toEqual(['moved']);
      } finally {
        rmSync(elsewhere, { recursive: true, force: true });
      }
    }));

  it('tells the visitor a sentence and the log the cause when the server itself fails', () =>
    withSite('data-broken', async (site, dataDir) => {
      rmSync(join(dataDir, 'added'), { recursive: true });
      writeFileSync(join(dataDir, 'added'), 'the operator put a file here');
      const last = (await events(await add(site, `${gitHost.origin}/owner/dropped`))).at(-1);
      expect(last).toEqual({ error: SERVER_FAILURE });
      expect(logged.some((l) => /^job dropped: Error: (ENOTDIR|EEXIST)/.test(l))).toBe(true);
    }));

  it('answers a cookie it cannot decode with 403, as any wrong token', () =>
    withSite('data-cookie', async (site) => {
      const response = await fetch(`${site.url}/api/repos/small`, {
        method: 'DELETE',
        headers: { cookie: 'tessaly-admin=%E0%A4%A' },
      });
      expect(response.status).toBe(403);
      expect(logged.join('\n')).not.toContain('URIError');
    }));
});

describe('a server killed mid-add', () => {
  let child: ChildProcess | undefined;

  afterAll(() => {
    child?.kill('SIGKILL');
  });

  /**
   * The server as its own process, as an operator runs it, with an engine that works for ever
   * with a worker of its own; resolves with the server's address.
   */
  function serve(dataDir: string): Promise<string> {
    const engine = join(scratch, 'endless-engine.py');
    writeFileSync(
      engine,
      "import subprocess, time\nsubprocess.Popen(['sleep', '600'])\ntime.sleep(600)\n",
    );
    child = spawn(process.execPath, ['--import', 'tsx', 'server/main.ts'], {
      env: {
        PATH: process.env.PATH,
        TESSALY_PORT: '0',
        TESSALY_DATA_DIR: dataDir,
        TESSALY_ALLOWED_HOSTS: gitHost.origin,
        TESSALY_ENGINE: engine,
      },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    return new Promise((resolve, reject) => {
      child!.stdout!.setEncoding('utf8').on('data', (text: string) => {
        const url = /served at (http:\/\/\S+?)\/ /.exec(text)?.[1];
        if (url) resolve(url);
      });
      child!.once('exit', (code) => reject(new Error(`the server ended with ${code}`)));
    });
  }

  it('leaves no engine running once it has started again', async () => {
    const dataDir = join(scratch, 'data-killed');
    const url = await serve(dataDir);
    const answer = await add({ url }, `${gitHost.origin}/owner/small`);
    expect(answer.status).toBe(200);
    const engines = join(dataDir, 'engines');
    await expect.poll(() => listing(engines), { timeout: 10_000 }).toHaveLength(1);
    const pgid = Number(listing(engines)[0]);
    await expect.poll(async () => (await liveGroupMembers(pgid)).length).toBe(2);
    child!.kill('SIGKILL');
    answer.response.destroy();
    await new Promise((done) => child!.once('exit', done));
    expect(await liveGroupMembers(pgid)).toHaveLength(2);

    const site = await start(dataDir);
    try {
      await expect.poll(() => liveGroupMembers(pgid), { timeout: 5000 }).toEqual([]);
      expect(listing(engines)).toEqual([]);
      expect(listing(join(dataDir, 'scratch'))).toEqual([]);
    } finally {
      await site.close();
    }
  });
});

describe('requests', () => {
  it('answers If-None-Match by the rules, a trailing slash, and methods with Allow', () =>
    withSite('data-requests', async (site) => {
      const first = await fetch(`${site.url}/tessaly.py`);
      const tag = first.headers.get('etag')!;
      for (const [header, status] of [
        [tag, 304],
        [`W/${tag}`, 304],
        [`"other", ${tag}`, 304],
        ['*', 304],
        ['"other"', 200],
      ] as const) {
        const again = await fetch(`${site.url}/tessaly.py`, {
          headers: { 'if-none-match': header },
        });
        expect([header, again.status]).toEqual([header, status]);
      }
      expect(await (await fetch(`${site.url}/api/status/`)).json()).toEqual({ canAdd: true });
      const wrong = await fetch(`${site.url}/api/status`, { method: 'POST' });
      expect([wrong.status, wrong.headers.get('allow')]).toEqual([405, 'GET']);
      const put = await fetch(`${site.url}/r/fd/`, { method: 'PUT' });
      expect([put.status, put.headers.get('allow')]).toEqual([405, 'GET, HEAD']);
    }));

  it('stops serving the code histories of a removed repository at once, though they were held', () =>
    withSite(
      'data-removed',
      async (site) => {
        const code = `${site.url}/code/gone/0.json`;
        for (let i = 0; i < 2; i++) expect((await fetch(code)).status).toBe(200);
        const removed = await fetch(`${site.url}/api/repos/gone`, {
          method: 'DELETE',
          headers: { authorization: `Bearer ${TOKEN}` },
        });
        expect(removed.status).toBe(200);
        expect((await fetch(code)).status).toBe(404);
      },
      (dataDir) => {
        writeFileSync(
          join(addedCopy(dataDir, 'gone'), 'code', '0.json'),
          '{"path":"a","snaps":[]}',
        );
      },
    ));

  it('says a shipped sample is here when it is asked for on another code host', () =>
    withSite('data-shipped', async (site) => {
      const answer = await add(site, `${gitHost.origin}/sharkdp/fd`);
      expect(answer.status).toBe(409);
      expect(JSON.parse((await answer.lines())[0])).toEqual({
        error: 'sharkdp/fd is already here.',
      });
    }));
});
