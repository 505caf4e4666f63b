// A site's measuring cluster on one machine, for trying it (`make serve-cluster`), its tests and
// its benchmark: Debian's redis-server on a loopback port, and worker processes each with folders
// of their own.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { Redis } from 'ioredis';
import { corpusCodeHost } from '../git-host.ts';

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const address = probe.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      probe.close(() => resolve(port));
    });
  });
}

async function answers(port: number): Promise<boolean> {
  const probe = new Redis({
    port,
    host: '127.0.0.1',
    lazyConnect: true,
    retryStrategy: () => null,
  });
  probe.on('error', () => undefined);
  try {
    await probe.connect();
    return (await probe.ping()) === 'PONG';
  } catch {
    return false;
  } finally {
    probe.disconnect();
  }
}

export interface LocalRedis {
  url: string;
  start(): Promise<void>;
  stop(): Promise<void>;
}

/** A redis-server that keeps nothing on disk, stopped and started again on the same port. */
export function localRedis(port: number): LocalRedis {
  let child: ChildProcess | null = null;
  return {
    url: `redis://127.0.0.1:${port}`,
    async start() {
      const args = [
        '--port',
        String(port),
        '--bind',
        '127.0.0.1',
        '--save',
        '',
        '--appendonly',
        'no',
      ];
      child = spawn('redis-server', args, { stdio: 'ignore' });
      for (let tries = 0; tries < 100 && !(await answers(port)); tries++) {
        await new Promise((go) => setTimeout(go, 50));
      }
    },
    async stop() {
      const running = child;
      child = null;
      if (!running || running.exitCode !== null) return;
      const ended = new Promise((done) => running.once('exit', done));
      running.kill('SIGTERM');
      await ended;
    },
  };
}

export interface LocalWorker {
  name: string;
  child: ChildProcess;
  /** What it wrote to standard error so far. */
  log: string[];
  stop(signal?: NodeJS.Signals): Promise<void>;
}

export interface WorkerSettings {
  redisUrl: string;
  serverUrl: string;
  token: string;
  /** Each worker's folders go under root/{name}. */
  root: string;
  lockSeconds?: number;
  engine?: string;
}

export function startWorker(name: string, settings: WorkerSettings): LocalWorker {
  const dataDir = join(settings.root, name);
  mkdirSync(dataDir, { recursive: true });
  // Node itself runs the worker (tsx as a loader), so a signal reaches the worker, not a wrapper.
  const child = spawn(process.execPath, ['--import', 'tsx', 'server/worker.ts'], {
    env: {
      PATH: process.env.PATH,
      TESSALY_REDIS_URL: settings.redisUrl,
      TESSALY_SERVER_URL: settings.serverUrl,
      TESSALY_WORKER_TOKEN: settings.token,
      TESSALY_DATA_DIR: dataDir,
      TESSALY_WORKER_LOCK_SECONDS: String(settings.lockSeconds ?? 30),
      ...(settings.engine ? { TESSALY_ENGINE: settings.engine } : {}),
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const log: string[] = [];
  child.stderr!.setEncoding('utf8');
  child.stderr!.on('data', (text: string) => log.push(...text.split('\n').filter(Boolean)));
  return {
    name,
    child,
    log,
    async stop(signal = 'SIGTERM') {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise((done) => child.once('exit', done));
      child.kill(signal);
      await ended;
    },
  };
}

/** The corpus bundles on a code host twice, as {owner}/{name} and copy/{name}: twelve repositories. */
export function corpusTwice(hostDir: string): string[] {
  const served = corpusCodeHost(hostDir);
  const copies = served.map((repo) => {
    const copy = `copy/${repo.split('/')[1]}`;
    execFileSync('git', ['clone', '-q', '--bare', join(hostDir, repo), join(hostDir, copy)]);
    return copy;
  });
  return [...served, ...copies];
}
