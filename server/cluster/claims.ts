// The site-wide rules of adding, kept in Redis so that every web server applies them alike: one
// job per visitor, one job per repository, and a bound on the jobs waiting for a worker. Each is
// checked and taken in one script, so two web servers cannot both pass the same check.
import type { Redis } from 'ioredis';
import { claimKeys, type ClusterJobData } from './names.ts';

const CLAIM = `
redis.call('ZREMRANGEBYSCORE', KEYS[3], '-inf', tonumber(ARGV[4]) - tonumber(ARGV[2]) * 1000)
if redis.call('EXISTS', KEYS[1]) == 1 then return 'busy' end
if redis.call('EXISTS', KEYS[2]) == 1 then return 'taken' end
if redis.call('ZCARD', KEYS[3]) >= tonumber(ARGV[3]) then return 'full' end
redis.call('SET', KEYS[1], ARGV[1], 'EX', ARGV[2])
redis.call('SET', KEYS[2], ARGV[1], 'EX', ARGV[2])
redis.call('ZADD', KEYS[3], ARGV[4], ARGV[1])
return 'ok'`;

// Only the job's own claims go: a later job of the same visitor keeps its own.
const RELEASE = `
for i = 1, 2 do
  if redis.call('GET', KEYS[i]) == ARGV[1] then redis.call('DEL', KEYS[i]) end
end
redis.call('ZREM', KEYS[3], ARGV[1])
return 1`;

export type ClaimAnswer = 'ok' | 'busy' | 'taken' | 'full';

type Claimed = Pick<ClusterJobData, 'client' | 'address'>;

const keysOf = (job: Claimed) => {
  const keys = claimKeys(job);
  return [keys.client, keys.repository, keys.waiting];
};

/** Claims expire by themselves, so a machine that dies holding them blocks nobody for ever. */
export function claimSeconds(jobSeconds: number): number {
  return jobSeconds * 4 + 600;
}

export async function claim(
  redis: Redis,
  job: Claimed,
  id: string,
  limits: { queueLength: number; jobSeconds: number },
): Promise<ClaimAnswer> {
  const args = [id, claimSeconds(limits.jobSeconds), limits.queueLength, Date.now()];
  return (await redis.eval(CLAIM, 3, ...keysOf(job), ...args)) as ClaimAnswer;
}

export async function release(redis: Redis, job: Claimed, id: string): Promise<void> {
  await redis.eval(RELEASE, 3, ...keysOf(job), id);
}

/** A worker took the job: it no longer counts against the jobs that may wait. */
export async function started(redis: Redis, job: Claimed, id: string): Promise<void> {
  await redis.zrem(claimKeys(job).waiting, id);
}

/** True the first time a job's result is taken in; every later upload of it is refused. */
export async function takeResult(redis: Redis, id: string): Promise<boolean> {
  return (await redis.set(`tessaly:result:${id}`, '1', 'EX', 86_400, 'NX')) === 'OK';
}
