// The site server's figures: requests per second for static pages and assets on loopback
// (autocannon), and the time from "Add" to "done" for corpus repositories served by a loopback
// code host. Prints figures; checks nothing.
import autocannon from 'autocannon';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSiteServer } from '../server/app.ts';
import { readConfig } from '../server/config.ts';
import { corpusCodeHost, startGitHost } from '../server/git-host.ts';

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

console.log('Add to done, corpus repositories from a loopback code host:');
for (const repo of ADDED.filter((r) => repos.includes(r))) {
  const began = performance.now();
  const response = await fetch(`${site.url}/api/repos`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ url: `${codeHost.origin}/${repo}` }),
  });
  const lines = (await response.text()).trim().split('\n');
  const seconds = ((performance.now() - began) / 1000).toFixed(2);
  console.log(`  ${repo.padEnd(28)} ${seconds} s  ${lines.at(-1)}`);
}

await site.close();
await codeHost.close();
rmSync(scratch, { recursive: true, force: true });
