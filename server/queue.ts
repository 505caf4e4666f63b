// Measuring jobs and where they run. The server speaks only to MeasureQueue; LocalPool runs the
// jobs on this machine. A queue spread over other machines implements the same interface (see
// the README): it takes the same job, refuses with the same sentences, and reports the same
// events.
import type { RepoAddress } from './address.ts';
import { Channel } from './channel.ts';

export interface MeasureJob {
  /** The page slug the repository will have. */
  slug: string;
  /** Whoever asked; one job per client at a time. */
  client: string;
  address: RepoAddress;
}

/** What a job reports: progress sentences, then one `done` or one `error`. */
export type JobEvent =
  { stage: string } | { done: true; title: string; slug: string } | { error: string };

export interface Submission {
  events: AsyncIterable<JobEvent>;
  /** The asker went away: drop the job if it waits, stop it if it runs. */
  cancel(): void;
}

/** A job turned down before it was queued: the sentence, and the status when not 429. */
export interface Refusal {
  refused: string;
  status?: number;
}

export interface MeasureQueue {
  submit(job: MeasureJob): Submission | Refusal | Promise<Submission | Refusal>;
  close(): Promise<void>;
}

/** A job's failure as the visitor reads it: a sentence, naming nothing of the server. */
export class JobFailure extends Error {}

/**
 * Does the work of one job; rejects with a JobFailure for the visitor (any other error is
 * the server's own and reaches the visitor only as SERVER_FAILURE). Must stop on `signal`.
 */
export type JobRunner = (
  job: MeasureJob,
  say: (stage: string) => void,
  signal: AbortSignal,
) => Promise<{ title: string; slug: string }>;

export interface PoolLimits {
  workers: number;
  /** Jobs that may wait for a worker; more are refused. */
  queueLength: number;
  /** Wall time of one job, waiting excluded. */
  jobMs: number;
}

interface Entry {
  job: MeasureJob;
  events: Channel<JobEvent>;
  stop: AbortController;
}

export const BUSY_CLIENT = 'You are already adding a repository here. Wait for it to finish.';
export const QUEUE_FULL =
  'Too many repositories are being measured right now. Try again in a few minutes.';
export const CLOSING = 'The server is shutting down. Try again in a minute.';
export const CANCELLED = 'Cancelled.';
export const SERVER_FAILURE =
  'Something went wrong on the server while adding it; its operator can find the cause in the log.';

export function timedOut(seconds: number): string {
  return `Measuring took longer than ${seconds} s and was stopped.`;
}

export class LocalPool implements MeasureQueue {
  private readonly waiting: Entry[] = [];
  private readonly running = new Map<Promise<void>, Entry>();
  private readonly clients = new Set<string>();
  private closed = false;

  constructor(
    private readonly limits: PoolLimits,
    private readonly run: JobRunner,
    private readonly log: (line: string) => void = console.error,
  ) {}

  submit(job: MeasureJob): Submission | Refusal {
    if (this.closed) return { refused: CLOSING };
    if (this.clients.has(job.client)) return { refused: BUSY_CLIENT };
    const free = this.running.size < this.limits.workers;
    if (!free && this.waiting.length >= this.limits.queueLength) return { refused: QUEUE_FULL };
    const entry: Entry = { job, events: new Channel(), stop: new AbortController() };
    this.clients.add(job.client);
    this.waiting.push(entry);
    if (!free)
      entry.events.push({ stage: `Waiting for a free worker: ${this.waiting.length} in line.` });
    this.startNext();
    return { events: entry.events, cancel: () => this.cancel(entry) };
  }

  private cancel(entry: Entry): void {
    const at = this.waiting.indexOf(entry);
    if (at >= 0) {
      this.waiting.splice(at, 1);
      this.finish(entry, { error: CANCELLED });
    } else entry.stop.abort(new JobFailure(CANCELLED));
  }

  private finish(entry: Entry, last: JobEvent): void {
    entry.events.push(last);
    entry.events.end();
    this.clients.delete(entry.job.client);
  }

  private startNext(): void {
    while (this.running.size < this.limits.workers && this.waiting.length) {
      const entry = this.waiting.shift()!;
      const work = this.runOne(entry).finally(() => {
        this.running.delete(work);
        this.startNext();
      });
      this.running.set(work, entry);
    }
  }

  private async runOne(entry: Entry): Promise<void> {
    const seconds = Math.round(this.limits.jobMs / 1000);
    const timer = setTimeout(
      () => entry.stop.abort(new JobFailure(timedOut(seconds))),
      this.limits.jobMs,
    );
    try {
      const result = await this.run(
        entry.job,
        (stage) => entry.events.push({ stage }),
        entry.stop.signal,
      );
      this.finish(entry, { done: true, ...result });
    } catch (error) {
      const reason: unknown = entry.stop.signal.aborted ? entry.stop.signal.reason : error;
      if (!(reason instanceof JobFailure)) {
        const detail = reason instanceof Error ? (reason.stack ?? reason.message) : String(reason);
        this.log(`job ${entry.job.slug}: ${detail}`);
      }
      this.finish(entry, { error: reason instanceof JobFailure ? reason.message : SERVER_FAILURE });
    } finally {
      clearTimeout(timer);
    }
  }

  /** Refuses new jobs, drops the waiting ones and stops the running ones. */
  async close(): Promise<void> {
    this.closed = true;
    for (const entry of this.waiting.splice(0)) this.finish(entry, { error: CLOSING });
    for (const entry of this.running.values()) entry.stop.abort(new JobFailure(CLOSING));
    await Promise.all([...this.running.keys()]);
  }
}
