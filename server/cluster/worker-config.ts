// A worker's settings, from its environment: where the queue is, which web server takes its
// results, the workers' token, and where and how it runs the engine.
import { resolve } from 'node:path';
import { redisEndpoint } from './names.ts';

export interface WorkerConfig {
  redisUrl: string;
  serverUrl: string;
  token: string;
  /** Its own scratch folders go under here. */
  dataDir: string;
  python: string;
  engine: string;
  /** Jobs this process runs at once. */
  concurrency: number;
  /** How long a job stays claimed without word from its worker before another may take it. */
  lockMs: number;
}

function whole(env: NodeJS.ProcessEnv, name: string, fallback: number, lo: number, hi: number) {
  const text = env[name];
  if (text === undefined || text === '') return fallback;
  const n = Number(text.trim());
  if (!Number.isInteger(n) || n < lo || n > hi) {
    throw new Error(`${name}: expected a whole number from ${lo} to ${hi}`);
  }
  return n;
}

export function readWorkerConfig(env: NodeJS.ProcessEnv = process.env): WorkerConfig {
  const redisUrl = env.TESSALY_REDIS_URL ?? '';
  if (!redisEndpoint(redisUrl)) throw new Error('TESSALY_REDIS_URL: expected redis://host:port');
  const serverUrl = (env.TESSALY_SERVER_URL ?? '').replace(/\/+$/, '');
  if (!/^https?:\/\/[^/?#\s]+$/.test(serverUrl)) {
    throw new Error('TESSALY_SERVER_URL: expected the web server’s http(s)://host:port');
  }
  const token = env.TESSALY_WORKER_TOKEN ?? '';
  if (token.length < 16) throw new Error('TESSALY_WORKER_TOKEN: use at least 16 characters');
  const python = env.TESSALY_PYTHON || '/usr/bin/python3';
  return {
    redisUrl,
    serverUrl,
    token,
    dataDir: resolve(env.TESSALY_DATA_DIR || 'build/worker-data'),
    python: python.includes('/') ? resolve(python) : python,
    engine: resolve(env.TESSALY_ENGINE || 'engine/tessaly.py'),
    concurrency: whole(env, 'TESSALY_WORKERS', 1, 1, 64),
    lockMs: whole(env, 'TESSALY_WORKER_LOCK_SECONDS', 30, 2, 3600) * 1000,
  };
}
