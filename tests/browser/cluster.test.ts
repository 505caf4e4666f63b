// The site measuring on worker processes through a real redis-server on loopback: twelve visitors'
// adds each finish once, spread over three workers; a worker killed mid-job, Redis stopped and
// started again, and the web server restarted mid-job lose no result and double none.
import { execFileSync } from 'node:child_process';
import { appendFileSync, cpSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startSiteServer, type SiteServer } from '../../server/app.ts';
import { readConfig, type ServerConfig } from '../../server/config.ts';
import {
  corpusTwice,
  freePort,
  localRedis,
  startWorker,
  type LocalRedis,
  type LocalWorker,
} from '../../server/cluster/local-cluster.ts';
import { UNREACHABLE } from '../../server/cluster/redis-queue.ts';
import { startGitHost, type GitHost } from '../../server/git-host.ts';
import { add } from './site-server-fixtures.ts';

const TOKEN = 'worker-token-for-tests-only';
const ADMIN = 'operator-token-for-tests-only';

let root: string;
let redis: LocalRedis;
let gitHost: GitHost;
let repos: string[];
let config: ServerConfig;
let site: SiteServer;
const workers: LocalWorker[] = [];
const logged: string[] = [];

const startSite = () =>
  startSiteServer({ config, corpusDir: join(root, 'no-corpus'), log: (l) => logged.push(l) });

function spawnWorker(name: string): LocalWorker {
  const worker = startWorker(name, {
    redisUrl: redis.url,
    serverUrl: `http://127.0.0.1:${config.port}`,
    token: TOKEN,
    root: join(root, 'workers'),
    lockSeconds: 3,
  });
  workers.push(worker);
  return worker;
}

/** One more repository on the code host, a copy of `from`, as owner/{slug}; its address. */
function serveAs(slug: string, from: string): string {
  execFileSync('git', [
    'clone',
    '-q',
    '--bare',
    join(root, 'host', from),
    join(root, 'host', 'owner', slug),
  ]);
  return `${gitHost.origin}/owner/${slug}`;
}

const added = () => readdirSync(join(config.dataDir, 'added')).sort();
const lastEvent = async (answer: Awaited<ReturnType<typeof add>>) =>
  JSON.parse((await answer.lines()).at(-1) ?? '{}') as Record<string, unknown>;
const handedIn = (worker: LocalWorker) => worker.log.filter((l) => l.endsWith('handed in')).length;

async function until(check: () => boolean | Promise<boolean>, ms = 60_000): Promise<void> {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error('gave up waiting');
    await new Promise((go) => setTimeout(go, 100));
  }
}

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'tessaly-cluster-'));
  mkdirSync(join(root, 'no-corpus'));
  redis = localRedis(await freePort());
  await redis.start();
  repos = corpusTwice(join(root, 'host'));
  gitHost = await startGitHost(join(root, 'host'));
  config = {
    ...readConfig({}),
    port: await freePort(),
    dataDir: join(root, 'site'),
    allowedHosts: [gitHost.origin],
    token: ADMIN,
    queueLength: 12,
    maxCommits: 24,
    jobSeconds: 120,
    redisUrl: redis.url,
    workerToken: TOKEN,
  };
  site = await startSite();
  for (const name of ['one', 'two', 'three']) spawnWorker(name);
}, 120_000);

afterAll(async () => {
  await Promise.allSettled(workers.map((w) => w.stop('SIGKILL')));
  await site?.close();
  await gitHost?.close();
  await redis?.stop();
  rmSync(root, { recursive: true, force: true });
});

describe('measuring on workers through Redis', () => {
  it('finishes twelve visitors’ adds once each, spread over the workers', async () => {
    expect(repos).toHaveLength(12);
    const answers = await Promise.all(
      repos.map((repo, i) => add(site, `${gitHost.origin}/${repo}`, `127.0.0.${i + 2}`)),
    );
    const refusals = await Promise.all(
      answers.filter((a) => a.status !== 200).map((a) => a.lines()),
    );
    expect(refusals).toEqual([]);
    const last = await Promise.all(answers.map(lastEvent));
    expect(last.filter((e) => e.done === true)).toHaveLength(12);
    expect(added()).toHaveLength(12);
    expect(new Set(last.map((e) => e.slug)).size).toBe(12);
    for (const worker of workers) expect(handedIn(worker), worker.name).toBeGreaterThan(0);
    const page = await fetch(`${site.url}/r/${String(last[0].slug)}/`);
    expect(page.status).toBe(200);
  }, 300_000);

  it('takes a job whose worker was killed on another worker, once', async () => {
    const slug = 'killed';
    const url = serveAs(slug, repos[1]);
    const answer = await add(site, url, '127.0.1.1');
    expect(answer.status).toBe(200);
    let victim: LocalWorker | undefined;
    await until(
      () => !!(victim = workers.find((w) => w.log.some((l) => l.includes(`measuring ${slug}-`)))),
    );
    await victim!.stop('SIGKILL');
    const last = await lastEvent(answer);
    expect(last).toMatchObject({ done: true, slug });
    expect(added().filter((s) => s === slug)).toHaveLength(1);
    spawnWorker('four');
  }, 120_000);

  it('refuses adds while Redis is down, serves pages, and adds again once it is back', async () => {
    await redis.stop();
    await until(
      async () => (await add(site, `${gitHost.origin}/owner/down`, '127.0.2.1')).status === 503,
      20_000,
    );
    const refused = await add(site, `${gitHost.origin}/owner/down`, '127.0.2.1');
    expect(await lastEvent(refused)).toEqual({ error: UNREACHABLE });
    expect((await fetch(`${site.url}/`)).status).toBe(200);
    await redis.start();
    const slug = 'after-redis';
    const url = serveAs(slug, repos[2]);
    let answer!: Awaited<ReturnType<typeof add>>;
    await until(async () => (answer = await add(site, url, '127.0.2.2')).status === 200, 30_000);
    expect(await lastEvent(answer)).toMatchObject({ done: true, slug });
  }, 120_000);

  it('takes in the result of a job that was running when the web server restarted', async () => {
    const slug = 'restarted';
    const url = serveAs(slug, repos[0]);
    const answer = await add(site, url, '127.0.3.1');
    expect(answer.status).toBe(200);
    answer.response.resume();
    // Down before a worker is through: the result waits for the restarted server.
    await site.close();
    await until(() => workers.some((w) => w.log.some((l) => l.includes(`measuring ${slug}-`))));
    await new Promise((go) => setTimeout(go, 3000));
    expect(added()).not.toContain(slug);
    site = await startSite();
    const served = async () => (await fetch(`${site.url}/r/${slug}/`)).status === 200;
    await until(served);
    expect(added().filter((s) => s === slug)).toHaveLength(1);
  }, 120_000);

  it('turns away a worker whose engine is not the web server’s', async () => {
    const engine = join(root, 'old-engine');
    cpSync('engine', engine, { recursive: true, filter: (path) => !path.includes('__pycache__') });
    appendFileSync(join(engine, 'tessaly.py'), '\n# an older engine\n');
    const old = startWorker('old', {
      redisUrl: redis.url,
      serverUrl: `http://127.0.0.1:${config.port}`,
      token: TOKEN,
      root: join(root, 'workers'),
      engine: join(engine, 'tessaly.py'),
    });
    const status = await new Promise((done) => old.child.once('exit', done));
    expect(status).toBe(2);
    expect(old.log.join('\n')).toMatch(/engine \(\w+\) is not the web server's/);
  }, 60_000);
});
