// `make serve`: the site's server on loopback with adding on, and a code host on loopback that
// serves the corpus bundles as {owner}/{name}, so "Add" can be tried without the network.
// `make serve-cluster` (--cluster): the same with the measuring done by three worker processes
// through a redis-server on loopback.
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSiteServer } from '../server/app.ts';
import { readConfig } from '../server/config.ts';
import { localRedis, startWorker } from '../server/cluster/local-cluster.ts';
import { corpusCodeHost, startGitHost } from '../server/git-host.ts';

const port = Number(process.env.PORT ?? 8417);
const codeRoot = 'build/code-host';

const cluster = process.argv.includes('--cluster');

/** A token kept in the data folder (never printed), so Remove can be tried from the page. */
function keptToken(dataDir: string, name = 'admin-token'): string {
  const file = join(dataDir, name);
  if (!existsSync(file)) {
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(file, randomBytes(24).toString('base64url'), { mode: 0o600 });
  }
  return readFileSync(file, 'utf8').trim();
}

const repos = corpusCodeHost(codeRoot);
const codeHost = await startGitHost(codeRoot, port + 1);
const base = readConfig({ ...process.env, TESSALY_PORT: String(port) });
const redis = cluster ? localRedis(port + 2) : null;
await redis?.start();
const config = {
  ...base,
  host: '127.0.0.1',
  allowedHosts: base.allowedHosts.length ? base.allowedHosts : [codeHost.origin],
  token: base.token ?? keptToken(base.dataDir),
  redisUrl: redis?.url ?? null,
  workerToken: redis ? keptToken(base.dataDir, 'worker-token') : null,
};
const site = await startSiteServer({ config });
const workers = ['one', 'two', 'three'].flatMap((name) =>
  redis
    ? [
        startWorker(name, {
          redisUrl: redis.url,
          serverUrl: site.url,
          token: config.workerToken!,
          root: join(base.dataDir, '..', 'workers'),
        }),
      ]
    : [],
);
if (redis) console.log(`Measuring on ${workers.length} workers through ${redis.url}.`);
console.log(`Tessaly is served at ${site.url}/  (Ctrl-C to stop)`);
console.log(`Adding from ${config.allowedHosts.join(', ')}; try ${repos.slice(0, 3).join(', ')}.`);
console.log(`Remove needs the token in ${join(base.dataDir, 'admin-token')} (server/README.md).`);
const stop = () => {
  const stopped = [site.close(), codeHost.close(), ...workers.map((w) => w.stop())];
  Promise.all(stopped)
    .then(() => redis?.stop())
    .then(() => process.exit(0));
};
process.once('SIGINT', stop);
process.once('SIGTERM', stop);
