import { describe, expect, it } from 'vitest';
import type { RepoAddress } from './address.ts';
import {
  BUSY_CLIENT,
  LocalPool,
  QUEUE_FULL,
  timedOut,
  type JobEvent,
  type JobRunner,
  type MeasureJob,
  type Submission,
} from './queue.ts';

const address: RepoAddress = { url: 'https://h/o/n', origin: 'https://h', owner: 'o', name: 'n' };
const job = (client: string): MeasureJob => ({ client, address, slug: client });

/** A runner whose jobs end when the test says so, or when they are stopped. */
function heldRunner() {
  const release = new Map<string, () => void>();
  const stopped: string[] = [];
  const run: JobRunner = (j, say, signal) =>
    new Promise((resolve, reject) => {
      say(`running ${j.client}`);
      release.set(j.client, () => resolve({ title: j.client, slug: j.slug }));
      signal.addEventListener('abort', () => {
        stopped.push(j.client);
        reject(new Error('killed'));
      });
    });
  return { run, release, stopped };
}

async function collect(submission: Submission | { refused: string }): Promise<JobEvent[]> {
  if ('refused' in submission) throw new Error(submission.refused);
  const events: JobEvent[] = [];
  for await (const event of submission.events) events.push(event);
  return events;
}

describe('the local measuring pool', () => {
  it('runs a job to done, then takes the same client again', async () => {
    const { run, release } = heldRunner();
    const pool = new LocalPool({ workers: 1, queueLength: 1, jobMs: 10_000 }, run);
    const events = collect(pool.submit(job('a')));
    await Promise.resolve();
    release.get('a')!();
    expect(await events).toEqual([{ stage: 'running a' }, { done: true, title: 'a', slug: 'a' }]);
    expect('refused' in pool.submit(job('a'))).toBe(false);
    await pool.close();
  });

  it('refuses a second job of one client and a job past the queue, with sentences', async () => {
    const { run, release } = heldRunner();
    const pool = new LocalPool({ workers: 1, queueLength: 1, jobMs: 10_000 }, run);
    const first = collect(pool.submit(job('a')));
    expect(pool.submit(job('a'))).toEqual({ refused: BUSY_CLIENT });
    const second = collect(pool.submit(job('b')));
    expect(pool.submit(job('c'))).toEqual({ refused: QUEUE_FULL });
    release.get('a')!();
    await first;
    await new Promise((r) => setTimeout(r, 0));
    release.get('b')!();
    expect((await second)[0]).toEqual({ stage: 'Waiting for a free worker: 1 in line.' });
    await pool.close();
  });

  it('stops a job over its wall time and says so', async () => {
    const { run, stopped } = heldRunner();
    const pool = new LocalPool({ workers: 1, queueLength: 0, jobMs: 50 }, run);
    const events = await collect(pool.submit(job('slow')));
    expect(events.at(-1)).toEqual({ error: timedOut(0) });
    expect(stopped).toEqual(['slow']);
    await pool.close();
  });

  it('drops a waiting job whose client left and stops a running one', async () => {
    const { run, stopped } = heldRunner();
    const pool = new LocalPool({ workers: 1, queueLength: 2, jobMs: 10_000 }, run);
    const running = pool.submit(job('a')) as Submission;
    const waiting = pool.submit(job('b')) as Submission;
    const waited = collect(waiting);
    waiting.cancel();
    expect((await waited).at(-1)).toEqual({ error: 'Cancelled.' });
    const ran = collect(running);
    running.cancel();
    expect((await ran).at(-1)).toEqual({ error: 'Cancelled.' });
    expect(stopped).toEqual(['a']);
    await pool.close();
  });
});
