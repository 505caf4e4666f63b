// The site server's figures: requests per second for static pages and assets on loopback
// (autocannon), beside nginx serving the same bytes, the time from "Add" to "done" for corpus repositories served by a loopback
// code host, and how long another visitor waits while the server first serves a 100 MB code
// history and while it removes one of 100 added repositories (the server in a process of its
// own; BENCH_SERVER_ROOT names another checkout whose server to measure, BENCH_SERVER_BEFORE one
// whose server's rates are measured beside it in the same run, BENCH_SERVER_RATES_ONLY=1 stops
// after the rates). Prints figures; checks nothing.
import autocannon from 'autocannon';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { get } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSiteServer } from '../server/app.ts';
import { readConfig } from '../server/config.ts';
import { corpusCodeHost, startGitHost } from '../server/git-host.ts';
import { NGINX, startNginx, type Served } from './bench-nginx.ts';
import {
  cpuMs,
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
const root = process.env.BENCH_SERVER_ROOT ?? process.cwd();
const served = await serverProcess(root, join(scratch, 'data'));
const beforeRoot = process.env.BENCH_SERVER_BEFORE;
const before = beforeRoot ? await serverProcess(beforeRoot, join(scratch, 'data-before')) : null;

const home = await (await fetch(`${served.url}/`)).text();
const script = /src="(\/assets\/tessaly\.[0-9a-f]+\.js)"/.exec(home)?.[1] ?? '/assets/tessaly.js';
const targets: [string, string, Record<string, string>][] = [
  ['home page, brotli', '/', { 'accept-encoding': 'br, gzip' }],
  ['sample page, gzip', '/r/ripgrep/', { 'accept-encoding': 'gzip' }],
  ['hashed script, brotli', script, { 'accept-encoding': 'br' }],
  ['code history, uncompressed', '/code/ripgrep/0.json', {}],
];

/** One request as sent: its body bytes still encoded, and the headers that say how. */
function rawGet(url: string, headers: Record<string, string>): Promise<Served> {
  return new Promise((done, fail) => {
    get(url, { headers }, (response) => {
      const chunks: Buffer[] = [];
      response.on('data', (chunk: Buffer) => chunks.push(chunk));
      response.once('end', () =>
        done({
          path: new URL(url).pathname,
          body: Buffer.concat(chunks),
          type: String(response.headers['content-type']),
          encoding: (response.headers['content-encoding'] as string | undefined) ?? null,
        }),
      );
    }).once('error', fail);
  });
}

/** Requests per second at 50 connections, and the CPU the serving process spent per 1000. */
async function load(url: string, pid: number, headers: Record<string, string>) {
  // A second of warming up first, so that neither is measured while its code is compiled.
  await autocannon({ url, connections: CONNECTIONS, duration: 1, workers: 4, headers });
  const cpu = await cpuMs(pid);
  const r = await autocannon({
    url,
    connections: CONNECTIONS,
    duration: SECONDS,
    workers: 4,
    headers,
  });
  const perThousand = ((await cpuMs(pid)) - cpu) / (r.requests.total / 1000);
  return { rate: r.requests.average, perThousand, p99: r.latency.p99, bad: r.errors + r.non2xx };
}

const bodies = await Promise.all(
  targets.map(([, path, headers]) => rawGet(`${served.url}${path}`, headers)),
);
const nginx = existsSync(NGINX) ? await startNginx(join(scratch, 'nginx'), bodies) : null;
console.log(
  `site server on loopback, ${CONNECTIONS} connections from 4 client threads, ${SECONDS} s each` +
    (nginx ? '; beside nginx (one process) serving the same bytes' : '; nginx is not installed') +
    '. CPU is what the serving process spent per 1000 requests; "× nginx" is nginx\'s CPU per' +
    " request over the server's, the ratio of their requests per second on one saturated core.",
);
if (before) console.log(`"before" is the server of ${beforeRoot}, measured in the same run.`);
const line = (r: Awaited<ReturnType<typeof load>>) =>
  `${Math.round(r.rate).toLocaleString('en')} req/s, CPU ${Math.round(r.perThousand)} ms`;
for (const [n, [label, path, headers]] of targets.entries()) {
  const ours = await load(`${served.url}${path}`, served.pid, headers);
  const earlier = before ? await load(`${before.url}${path}`, before.pid, headers) : null;
  const theirs = nginx ? await load(`${nginx.url}${path}`, nginx.pid, headers) : null;
  const ratio = (r: typeof ours) => `${(theirs!.perThousand / r.perThousand).toFixed(2)}× nginx`;
  const failed = [ours, earlier, theirs].reduce((sum, r) => sum + (r?.bad ?? 0), 0);
  console.log(
    `  ${label.padEnd(28)} ${line(ours)}, p99 ${ours.p99} ms` +
      (earlier ? `; before ${line(earlier)}, p99 ${earlier.p99} ms` : '') +
      (theirs ? `; nginx ${line(theirs)}: ${ratio(ours)}` : '') +
      (theirs && earlier ? ` (before ${ratio(earlier)})` : '') +
      `  (${bodies[n].body.length.toLocaleString('en')} bytes` +
      `${failed ? `, ${failed} failed` : ''})`,
  );
}
await nginx?.stop();
await served.stop();
await before?.stop();
if (process.env.BENCH_SERVER_RATES_ONLY === '1') {
  rmSync(scratch, { recursive: true, force: true });
  process.exit(0);
}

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
