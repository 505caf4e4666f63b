// The measuring queue of a site whose workers run on other machines: jobs go into a BullMQ queue
// in Redis, the site-wide rules are claimed there first, and the stages a worker reports come back
// through the queue's events to the visitor's open request. Adding is refused with a sentence
// while Redis cannot be reached; pages do not depend on it, and it recovers by itself.
import { randomBytes } from 'node:crypto';
import { Job, Queue, QueueEvents } from 'bullmq';
import { Redis } from 'ioredis';
import { Channel } from '../channel.ts';
import {
  BUSY_CLIENT,
  CANCELLED,
  CLOSING,
  QUEUE_FULL,
  type JobEvent,
  type MeasureJob,
  type MeasureQueue,
  type Refusal,
  type Submission,
} from '../queue.ts';
import { claim, release } from './claims.ts';
import { CANCEL_CHANNEL, QUEUE_NAME, redisEndpoint, type ClusterJobData } from './names.ts';

export const UNREACHABLE =
  'Adding is paused: this site cannot reach its measuring machines. Try again in a few minutes.';
export const WORKER_STOPPED = 'The machine measuring it stopped. Try again in a few minutes.';
const FAILED = 'The measurement failed.';
const REDIS_WAIT_MS = 5000;
const CONNECT_WAIT_MS = 1500;

export interface RedisQueueOptions {
  url: string;
  queueLength: number;
  jobSeconds: number;
  maxCommits: number;
  /** The web server's engine version, handed to workers with each job. */
  engine: string;
  log: (line: string) => void;
}

function withTimeout<T>(work: Promise<T>, ms = REDIS_WAIT_MS): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, fail) => {
    timer = setTimeout(() => fail(new Error(`no answer from Redis within ${ms} ms`)), ms);
  });
  return Promise.race([work, late]).finally(() => clearTimeout(timer));
}

/** A worker's failure text reaches visitors: only a short line of plain text gets through. */
export function failureSentence(reason: unknown): string {
  const text = typeof reason === 'string' ? reason.trim() : '';
  if (/stalled more than allowable limit/i.test(text)) return WORKER_STOPPED;
  const plain = /^[\p{L}\p{N}][\p{L}\p{N}\p{P}\p{Zs}$+<=>^`|~]*$/u.test(text);
  return plain && text.length <= 200 ? text : FAILED;
}

function doneOf(value: unknown, slug: string): JobEvent {
  const result = value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const title = typeof result.title === 'string' ? result.title : '';
  return result.slug === slug && title ? { done: true, title, slug } : { error: FAILED };
}

export class RedisQueue implements MeasureQueue {
  private readonly open = new Map<string, { channel: Channel<JobEvent>; job: ClusterJobData }>();
  private closed = false;

  private constructor(
    private readonly options: RedisQueueOptions,
    readonly commands: Redis,
    readonly queue: Queue,
    private readonly events: QueueEvents,
  ) {
    events.on('progress', ({ jobId, data }) => {
      const stage = (data as { stage?: unknown } | null)?.stage;
      if (typeof stage === 'string') this.open.get(jobId)?.channel.push({ stage });
    });
    events.on('completed', ({ jobId, returnvalue }) => {
      const entry = this.open.get(jobId);
      if (entry) void this.finish(jobId, doneOf(returnvalue, entry.job.slug));
    });
    events.on('failed', ({ jobId, failedReason }) => {
      void this.finish(jobId, { error: failureSentence(failedReason) });
    });
    events.on('error', (error) => options.log(`measuring queue: ${error.message}`));
    commands.on('error', () => {
      // ioredis reconnects by itself; a refusal says so to the visitor meanwhile.
    });
  }

  static start(options: RedisQueueOptions): RedisQueue {
    const endpoint = redisEndpoint(options.url);
    if (!endpoint) throw new Error(`${options.url} is not a redis://host:port address`);
    const connection = { ...endpoint, maxRetriesPerRequest: null };
    const commands = new Redis({ ...endpoint, maxRetriesPerRequest: 1, enableOfflineQueue: false });
    const queue = new Queue(QUEUE_NAME, { connection });
    queue.on('error', (error) => options.log(`measuring queue: ${error.message}`));
    const events = new QueueEvents(QUEUE_NAME, { connection });
    return new RedisQueue(options, commands, queue, events);
  }

  async submit(job: MeasureJob): Promise<Submission | Refusal> {
    if (this.closed) return { refused: CLOSING };
    if (!(await this.connected())) return { refused: UNREACHABLE, status: 503 };
    const id = `${job.slug}-${randomBytes(6).toString('hex')}`;
    const { queueLength, jobSeconds, maxCommits, engine } = this.options;
    const data: ClusterJobData = { ...job, maxCommits, jobSeconds, engine };
    try {
      const answer = await withTimeout(claim(this.commands, data, id, { queueLength, jobSeconds }));
      if (answer === 'busy') return { refused: BUSY_CLIENT };
      if (answer === 'full') return { refused: QUEUE_FULL };
      if (answer === 'taken') {
        const repo = `${job.address.owner}/${job.address.name}`;
        return { refused: `${repo} is being added right now.`, status: 409 };
      }
      const channel = new Channel<JobEvent>();
      this.open.set(id, { channel, job: data });
      await withTimeout(
        this.queue.add('measure', data, {
          jobId: id,
          removeOnComplete: { age: 3600 },
          removeOnFail: { age: 86_400 },
        }),
      );
      return { events: channel, cancel: () => void this.cancel(id) };
    } catch (error) {
      this.open.delete(id);
      this.options.log(`measuring queue: could not queue ${id}: ${String(error)}`);
      await release(this.commands, data, id).catch(() => undefined);
      return { refused: UNREACHABLE, status: 503 };
    }
  }

  /** Waits a moment for a connection under way (at start, or reconnecting) before giving up. */
  private async connected(): Promise<boolean> {
    if (this.commands.status === 'ready') return true;
    if (this.commands.status === 'end') return false;
    const ready = new Promise<boolean>((done) => this.commands.once('ready', () => done(true)));
    return withTimeout(ready, CONNECT_WAIT_MS).catch(() => false);
  }

  /** The job's data while a worker runs it, else null: results are taken only for those. */
  async running(id: string): Promise<ClusterJobData | null> {
    const job = await Job.fromId<ClusterJobData>(this.queue, id);
    if (!job || (await job.getState()) !== 'active') return null;
    return job.data;
  }

  /** A waiting job is taken out; a running one is stopped by whichever worker has it. */
  private async cancel(id: string): Promise<void> {
    try {
      const job = await Job.fromId(this.queue, id);
      if (job && (await job.getState()) === 'waiting') {
        await job.remove();
        return this.finish(id, { error: CANCELLED });
      }
      await this.commands.publish(CANCEL_CHANNEL, id);
    } catch (error) {
      // Removing races with a worker taking it: then the worker is told to stop it.
      await this.commands.publish(CANCEL_CHANNEL, id).catch(() => undefined);
      this.options.log(`measuring queue: cancelling ${id}: ${String(error)}`);
    }
  }

  private async finish(id: string, last: JobEvent, ended = true): Promise<void> {
    const entry = this.open.get(id);
    if (!entry) return;
    this.open.delete(id);
    entry.channel.push(last);
    entry.channel.end();
    if (ended) await release(this.commands, entry.job, id).catch(() => undefined);
  }

  async close(): Promise<void> {
    this.closed = true;
    // Jobs under way go on on their workers, which release their claims when they end.
    for (const [id] of this.open) await this.finish(id, { error: CLOSING }, false);
    await Promise.allSettled([this.events.close(), this.queue.close()]);
    this.commands.disconnect();
  }
}
