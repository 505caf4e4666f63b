// The site server's figures: requests per second for static pages and assets on loopback
// (autocannon), the time from "Add" to "done" for corpus repositories served by a loopback
// code host, and how long another visitor waits while the server first serves a 100 MB code
// history and while it removes one of 100 added repositories (the server in a process of its
// own; BENCH_SERVER_ROOT names another checkout whose server to measure). Prints figures;
// checks nothing.
import autocannon from 'autocannon';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSiteServer } from '../server/app.ts';
import { readConfig } from '../server/config.ts';
import { corpusCodeHost, startGitHost } from '../server/git-host.ts';
import {
  drain,
  longestWaitDuring,
  stallLine,
  serverProcess,
  withAdded,
  withLargeHistory,
} from './bench-stall.ts';

const SECONDS = Number(process.env.BENCH_SECONDS ?? 10);
const CONNECTIONS = 50;
const ADDED = ['sharkdp/fd', 'BurntSushi/ripgrep', 'AiBrush/fcoreutils'];

const scratch = mkdtempSync(join(tmpdir(), 'tessaly-bench-server-'));
const repos = corpusCodeHost(join(scratch, 'host'));
const codeHost = await startGitHost(join(scratch, 'host'));
const config = {
  ...readConfig({}),
  port: 0,
  dataDir: join(scratch, 'data'),
  allowedHosts: [codeHost.origin],
  queueLength: 8,
};
const site = await startSiteServer({ config, log: () => {} });

const home = await (await fetch(`${site.url}/`)).text();
const script = /src="(\/assets\/tessaly\.[0-9a-f]+\.js)"/.exec(home)?.[1] ?? '/assets/tessaly.js';
const targets: [string, string, Record<string, string>][] = [
  ['home page, brotli', '/', { 'accept-encoding': 'br, gzip' }],
  ['sample page, gzip', '/r/ripgrep/', { 'accept-encoding': 'gzip' }],
  ['hashed script, brotli', script, { 'accept-encoding': 'br' }],
  ['code history, uncompressed', '/code/ripgrep/0.json', {}],
];
console.log(
  `site server on loopback, ${CONNECTIONS} connections from 4 client threads, ${SECONDS} s each`,
);
for (const [label, path, headers] of targets) {
  const r = await autocannon({
    url: `${site.url}${path}`,
    connections: CONNECTIONS,
    duration: SECONDS,
    workers: 4,
    headers,
  });
  console.log(
    `  ${label.padEnd(28)} ${Math.round(r.requests.average).toLocaleString('en')} req/s` +
      `  latency p50 ${r.latency.p50} ms, p99 ${r.latency.p99} ms` +
      `  (${r.errors} errors, ${r.non2xx} not 2xx)`,
  );
}

await site.close();
// A site without the shipped corpus, so that the corpus repositories can be added to it.
const adding = await startSiteServer({
  config: { ...config, dataDir: join(scratch, 'adding') },
  corpusDir: join(scratch, 'no-corpus'),
  log: () => {},
});
console.log('Add to done, corpus repositories from a loopback code host:');
for (const repo of ADDED.filter((r) => repos.includes(r))) {
  const began = performance.now();
  const response = await fetch(`${adding.url}/api/repos`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ url: `${codeHost.origin}/${repo}` }),
  });
  const lines = (await response.text()).trim().split('\n');
  const seconds = ((performance.now() - began) / 1000).toFixed(2);
  console.log(`  ${repo.padEnd(28)} ${seconds} s  ${lines.at(-1)}`);
}

await adding.close();
await codeHost.close();

console.log(
  'Longest wait of another visitor (GET /api/status every 10 ms), server in its own process:',
);
const root = process.env.BENCH_SERVER_ROOT ?? process.cwd();
{
  const dataDir = withLargeHistory(join(scratch, 'large'), 100);
  const server = await serverProcess(root, dataDir);
  for (const round of ['first', 'second']) {
    const figures = await longestWaitDuring(server.url, () =>
      drain(`${server.url}/code/big/0.json`),
    );
    console.log(stallLine(`100 MB code history, ${round} GET`, figures));
  }
  await server.stop();
}
{
  const dataDir = withAdded(join(scratch, 'many'), 100);
  const server = await serverProcess(root, dataDir);
  const figures = await longestWaitDuring(server.url, () =>
    fetch(`${server.url}/api/repos/added-050`, {
      method: 'DELETE',
      headers: { authorization: `Bearer ${server.token}` },
    }).then((r) => r.text()),
  );
  console.log(stallLine('DELETE with 100 added repositories', figures));
  await server.stop();
}
rmSync(scratch, { recursive: true, force: true });
