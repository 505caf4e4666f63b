// Data folders for the site server's stall figures, the server run as a process of its own (as
// an operator runs it), and the longest wait of a visitor polling it while something else runs.
import { spawn } from 'node:child_process';
import { get } from 'node:http';
import { cpSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { readCorpusIndex } from '../site/corpus-files.ts';

const CORPUS = 'assets/corpus';

/** Puts the corpus sample `from` into `dataDir` as the added repository `slug`. */
function addSample(dataDir: string, from: string, slug: string): string {
  const folder = join(dataDir, 'added', slug);
  mkdirSync(join(folder, 'code'), { recursive: true });
  cpSync(join(CORPUS, from, 'measurement.json'), join(folder, 'measurement.json'));
  const entry = { slug, repo: `bench/${slug}`, url: `https://h.example/bench/${slug}`, added: '' };
  writeFileSync(join(folder, 'sample.json'), JSON.stringify(entry));
  return folder;
}

/** A data folder with `count` added repositories, copies of the corpus samples. */
export function withAdded(dataDir: string, count: number): string {
  const slugs = readCorpusIndex(CORPUS).map((s) => s.slug);
  for (let i = 0; i < count; i++) {
    addSample(dataDir, slugs[i % slugs.length], `added-${String(i).padStart(3, '0')}`);
  }
  return dataDir;
}

/** A data folder with one added repository whose code history 0.json is about `mb` MB. */
export function withLargeHistory(dataDir: string, mb: number): string {
  const code = join(addSample(dataDir, 'fcoreutils', 'big'), 'code');
  const history = JSON.parse(readFileSync('build/site/code/fcoreutils/56.json', 'utf8')) as {
    path: string;
    snaps: unknown[];
  };
  const snaps = history.snaps.map((snap) => JSON.stringify(snap));
  const parts: string[] = [];
  let bytes = 0;
  for (let i = 0; bytes < mb * 1024 * 1024; i++) {
    parts.push(snaps[i % snaps.length]);
    bytes += parts.at(-1)!.length + 1;
  }
  writeFileSync(join(code, '0.json'), `{"path":"big.rs","snaps":[${parts.join(',')}]}`);
  return dataDir;
}

export interface ServerProcess {
  url: string;
  pid: number;
  token: string;
  stop(): Promise<void>;
}

/** The server of the checkout `root` on `dataDir`, on a free loopback port. */
export function serverProcess(root: string, dataDir: string): Promise<ServerProcess> {
  const token = 'bench-operator-token-0123456789';
  const child = spawn(process.execPath, ['--import', 'tsx', 'server/main.ts'], {
    cwd: root,
    env: {
      PATH: process.env.PATH,
      TESSALY_PORT: '0',
      TESSALY_DATA_DIR: resolve(dataDir),
      TESSALY_SITE_DIR: resolve('build/site'),
      TESSALY_ADMIN_TOKEN: token,
    },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  // A benchmark that fails on the way leaves no server behind.
  const orphan = () => child.kill('SIGKILL');
  process.once('exit', orphan);
  const stop = () =>
    new Promise<void>((done) => {
      process.off('exit', orphan);
      child.once('exit', () => done());
      child.kill('SIGKILL');
    });
  return new Promise((ready, fail) => {
    child.stdout.setEncoding('utf8').on('data', (text: string) => {
      const url = /served at (http:\/\/\S+?)\/ /.exec(text)?.[1];
      if (url) ready({ url, pid: child.pid!, token, stop });
    });
    child.once('exit', (code) => fail(new Error(`the server in ${root} ended with ${code}`)));
  });
}

/**
 * How long `work` took, the longest a GET /api/status sent every 10 ms meanwhile waited, and
 * how many of those the server dropped.
 */
export async function longestWaitDuring(
  url: string,
  work: () => Promise<unknown>,
): Promise<{ ms: number; wait: number; dropped: number }> {
  let done = false;
  let wait = 0;
  let dropped = 0;
  const polling = (async () => {
    while (!done) {
      const began = performance.now();
      // A server held long enough drops the waiting connection: that wait counts to its end.
      await fetch(`${url}/api/status`)
        .then((r) => r.text())
        .catch(() => (dropped += 1));
      wait = Math.max(wait, performance.now() - began);
      await new Promise((wake) => setTimeout(wake, 10));
    }
  })();
  const began = performance.now();
  await work();
  const ms = performance.now() - began;
  done = true;
  await polling;
  return { ms: Math.round(ms), wait: Math.round(wait), dropped };
}

/** GETs `url` as a browser asking for compression would, reading the body and keeping none. */
export function drain(url: string): Promise<number> {
  return new Promise((done, fail) => {
    get(url, { headers: { 'accept-encoding': 'br, gzip' } }, (response) => {
      let bytes = 0;
      response.on('data', (chunk: Buffer) => (bytes += chunk.length));
      response.once('end', () => done(bytes));
    }).once('error', fail);
  });
}

export function stallLine(label: string, f: { ms: number; wait: number; dropped: number }): string {
  const dropped = f.dropped ? `, ${f.dropped} dropped` : '';
  return `  ${label.padEnd(40)} longest wait ${f.wait} ms${dropped}  (it took ${f.ms} ms)`;
}

/** CPU time a process has used so far, in milliseconds (user and system, from /proc). */
export async function cpuMs(pid: number): Promise<number> {
  const stat = await readFile(`/proc/${pid}/stat`, 'latin1');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  // utime and stime, fields 14 and 15 of the line, in clock ticks of 10 ms.
  return (Number(fields[11]) + Number(fields[12])) * 10;
}
