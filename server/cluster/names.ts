// What the web servers and the workers of one site agree on: the queue's name, the job's data,
// the keys that hold the site-wide rules, and the channel that stops a running job.
import type { RepoAddress } from '../address.ts';

export const QUEUE_NAME = 'tessaly-measure';
export const CANCEL_CHANNEL = 'tessaly:cancel';
export const WORKER_TOKEN_HEADER = 'authorization';
export const ENGINE_HEADER = 'x-tessaly-engine';

/** What a worker is told; everything in it came through the web server's checks. */
export interface ClusterJobData {
  slug: string;
  client: string;
  address: RepoAddress;
  maxCommits: number;
  jobSeconds: number;
  /** The web server's engine version; a worker running another one does not take jobs. */
  engine: string;
}

/** The site-wide claims a job holds while it waits or runs. */
export const claimKeys = (job: { client: string; address: RepoAddress }) => ({
  client: `tessaly:client:${job.client}`,
  repository: `tessaly:repository:${job.address.url.toLowerCase()}`,
  waiting: 'tessaly:waiting',
});

/** A worker's result folder may hold only these names. */
export function isResultFile(name: string): boolean {
  return name === 'measurement.json' || /^code\/(0|[1-9]\d{0,6})\.json$/.test(name);
}

/** Redis addresses are `redis://host:port`; anything else is a setting mistake. */
export function redisEndpoint(url: string): { host: string; port: number } | null {
  const match = /^redis:\/\/([A-Za-z0-9.-]+|\[[0-9A-Fa-f:]+\]):(\d{1,5})\/?$/.exec(url.trim());
  if (!match) return null;
  const port = Number(match[2]);
  if (port < 1 || port > 65535) return null;
  return { host: match[1].replace(/^\[|\]$/g, ''), port };
}
