// Wall time of twelve visitors adding the corpus repositories at once (twice over, 172 commits
// each), measured by one worker process and by three through a redis-server on loopback.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSiteServer } from '../server/app.ts';
import { corpusTwice, freePort, localRedis, startWorker } from '../server/cluster/local-cluster.ts';
import { readConfig } from '../server/config.ts';
import { startGitHost } from '../server/git-host.ts';

const TOKEN = 'worker-token-for-the-benchmark';

function addAndWait(site: string, url: string, from: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const post = request(
      `${site}/api/repos`,
      { method: 'POST', headers: { 'content-type': 'application/json' }, localAddress: from },
      async (response) => {
        let text = '';
        for await (const chunk of response) text += String(chunk);
        resolve(text.trim().split('\n').at(-1) ?? '');
      },
    );
    post.on('error', reject);
    post.end(JSON.stringify({ url }));
  });
}

async function run(workerCount: number): Promise<number> {
  const root = mkdtempSync(join(tmpdir(), 'tessaly-bench-cluster-'));
  mkdirSync(join(root, 'no-corpus'));
  const redis = localRedis(await freePort());
  await redis.start();
  const repos = corpusTwice(join(root, 'host'));
  const gitHost = await startGitHost(join(root, 'host'));
  const config = {
    ...readConfig({}),
    port: await freePort(),
    dataDir: join(root, 'site'),
    allowedHosts: [gitHost.origin],
    queueLength: repos.length,
    redisUrl: redis.url,
    workerToken: TOKEN,
  };
  const quiet = () => undefined;
  const site = await startSiteServer({ config, corpusDir: join(root, 'no-corpus'), log: quiet });
  const workers = Array.from({ length: workerCount }, (_, i) =>
    startWorker(`w${i}`, { redisUrl: redis.url, serverUrl: site.url, token: TOKEN, root }),
  );
  const started = performance.now();
  const last = await Promise.all(
    repos.map((repo, i) => addAndWait(site.url, `${gitHost.origin}/${repo}`, `127.0.0.${i + 2}`)),
  );
  const seconds = (performance.now() - started) / 1000;
  const failed = last.filter((line) => !line.includes('"done":true'));
  if (failed.length) console.log(`  ${failed.length} adds did not finish: ${failed[0]}`);
  await Promise.all(workers.map((w) => w.stop()));
  await site.close();
  await gitHost.close();
  await redis.stop();
  rmSync(root, { recursive: true, force: true });
  return seconds;
}

console.log('cluster: twelve adds at once, 172 commits each');
for (const count of [1, 3]) {
  console.log(`  ${count} worker${count === 1 ? '' : 's'}: ${(await run(count)).toFixed(1)} s`);
}
