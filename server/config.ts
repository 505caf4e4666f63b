// The operator's settings: environment variables, or one JSON file named by TESSALY_SERVER_CONFIG
// whose keys are the same names in lower camel case. The environment wins over the file.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { allowedOrigin } from './address.ts';
import { redisEndpoint } from './cluster/names.ts';

export interface ServerConfig {
  host: string;
  port: number;
  /** The built site (pages, assets, fonts, code histories of the corpus, tessaly.py). */
  siteDir: string;
  /** Added repositories, scratch folders of running jobs, and /downloads/. */
  dataDir: string;
  /** The site's own address, for canonical and preview links of the pages the server writes. */
  origin: string;
  /** Code hosts repositories may be added from; empty turns adding off. */
  allowedHosts: string[];
  /** Operator token for DELETE; without one nothing can be removed. */
  token: string | null;
  /** Behind a reverse proxy, the header that names the visitor's address (its last entry). */
  clientHeader: string | null;
  workers: number;
  queueLength: number;
  jobSeconds: number;
  maxCommits: number;
  /** Added repositories the site keeps at most; more are refused until some are removed. */
  maxAdded: number;
  python: string;
  engine: string;
  /** Jobs go to workers on other machines through this Redis; without it they run here. */
  redisUrl: string | null;
  /** What the site's workers present when they hand in a result. */
  workerToken: string | null;
}

const DEFAULTS: ServerConfig = {
  host: '127.0.0.1',
  port: 8417,
  siteDir: 'build/site',
  dataDir: 'build/server-data',
  origin: 'https://tessaly.dev',
  allowedHosts: [],
  token: null,
  clientHeader: null,
  workers: 1,
  queueLength: 4,
  jobSeconds: 300,
  maxCommits: 172,
  maxAdded: 100,
  python: '/usr/bin/python3',
  engine: 'engine/tessaly.py',
  redisUrl: null,
  workerToken: null,
};

const ENV: Record<keyof ServerConfig, string> = {
  host: 'TESSALY_HOST',
  port: 'TESSALY_PORT',
  siteDir: 'TESSALY_SITE_DIR',
  dataDir: 'TESSALY_DATA_DIR',
  origin: 'TESSALY_SITE_ORIGIN',
  allowedHosts: 'TESSALY_ALLOWED_HOSTS',
  token: 'TESSALY_ADMIN_TOKEN',
  clientHeader: 'TESSALY_CLIENT_HEADER',
  workers: 'TESSALY_WORKERS',
  queueLength: 'TESSALY_QUEUE_LENGTH',
  jobSeconds: 'TESSALY_JOB_SECONDS',
  maxCommits: 'TESSALY_MAX_COMMITS',
  maxAdded: 'TESSALY_MAX_ADDED',
  python: 'TESSALY_PYTHON',
  engine: 'TESSALY_ENGINE',
  redisUrl: 'TESSALY_REDIS_URL',
  workerToken: 'TESSALY_WORKER_TOKEN',
};

const INTEGERS: Partial<Record<keyof ServerConfig, [number, number]>> = {
  port: [0, 65535],
  workers: [1, 64],
  queueLength: [0, 10_000],
  jobSeconds: [1, 86_400],
  maxCommits: [1, 1_000_000],
  maxAdded: [0, 100_000],
};

type Raw = Partial<Record<keyof ServerConfig, unknown>>;

function readFile(path: string | undefined): Raw {
  if (!path) return {};
  const value: unknown = JSON.parse(readFileSync(path, 'utf8'));
  if (!value || typeof value !== 'object' || Array.isArray(value)) {
    throw new Error(`${path}: expected a JSON object`);
  }
  return value as Raw;
}

function integer(key: keyof ServerConfig, value: unknown): number {
  const [lo, hi] = INTEGERS[key]!;
  const n = typeof value === 'number' ? value : Number(String(value).trim());
  if (!Number.isInteger(n) || n < lo || n > hi) {
    throw new Error(`${ENV[key]}: expected a whole number from ${lo} to ${hi}`);
  }
  return n;
}

function hosts(value: unknown): string[] {
  const list = Array.isArray(value) ? value.map(String) : String(value).split(/[\s,]+/);
  return list
    .filter((h) => h.trim())
    .map((h) => {
      const origin = allowedOrigin(h);
      if (!origin) {
        throw new Error(
          `${ENV.allowedHosts}: ${h} is neither https://{hostname} nor a loopback origin`,
        );
      }
      return origin;
    });
}

/** Reads the settings; throws with a sentence naming the setting when one is unusable. */
export function readConfig(env: NodeJS.ProcessEnv = process.env): ServerConfig {
  const raw: Raw = { ...readFile(env.TESSALY_SERVER_CONFIG) };
  for (const [key, name] of Object.entries(ENV) as [keyof ServerConfig, string][]) {
    if (env[name] !== undefined && env[name] !== '') raw[key] = env[name];
  }
  const config: ServerConfig = { ...DEFAULTS };
  for (const key of Object.keys(DEFAULTS) as (keyof ServerConfig)[]) {
    const value = raw[key];
    if (value === undefined || value === null) continue;
    if (key in INTEGERS) (config[key] as number) = integer(key, value);
    else if (key === 'allowedHosts') config.allowedHosts = hosts(value);
    else (config[key] as string) = String(value);
  }
  if (config.token !== null && config.token.length < 16) {
    throw new Error(`${ENV.token}: use at least 16 characters`);
  }
  if (config.redisUrl !== null && !redisEndpoint(config.redisUrl)) {
    throw new Error(`${ENV.redisUrl}: expected redis://host:port`);
  }
  if (config.redisUrl !== null && (config.workerToken ?? '').length < 16) {
    throw new Error(`${ENV.workerToken}: the workers need a token of at least 16 characters`);
  }
  if (config.clientHeader !== null) config.clientHeader = config.clientHeader.toLowerCase();
  config.siteDir = resolve(config.siteDir);
  config.dataDir = resolve(config.dataDir);
  // The engine runs in a scratch folder of its own.
  config.engine = resolve(config.engine);
  if (config.python.includes('/')) config.python = resolve(config.python);
  return config;
}
