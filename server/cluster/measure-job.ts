// One job on a worker: the engine in a scratch folder of the worker's own, run exactly as the web
// server's own pool runs it, its stages reported through the queue, the result handed in.
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { join } from 'node:path';
import type { Job } from 'bullmq';
import type { Redis } from 'ioredis';
import type { EngineGroups } from '../engine-groups.ts';
import { runEngine } from '../engine-run.ts';
import { CANCELLED, timedOut } from '../queue.ts';
import { capCodeHistories, historiesLeftOut } from '../repo-limits.ts';
import { release, started } from './claims.ts';
import type { ClusterJobData } from './names.ts';
import { uploadResult, type Uploader } from './result-upload.ts';
import type { WorkerConfig } from './worker-config.ts';

const FAILED = 'The measurement failed.';

/** A signal that aborts with the first reason of any of the given ones, or at the wall time. */
function stopSignal(cancel: AbortSignal | undefined, ms: number): AbortSignal {
  const wall = AbortSignal.timeout(ms);
  const reasons = [wall, ...(cancel ? [cancel] : [])];
  const stop = new AbortController();
  for (const signal of reasons) {
    signal.addEventListener(
      'abort',
      () => stop.abort(new Error(signal === wall ? timedOut(Math.round(ms / 1000)) : CANCELLED)),
      { once: true },
    );
  }
  return stop.signal;
}

export function clusterJobProcessor(
  config: WorkerConfig,
  redis: Redis,
  upload: Uploader,
  groups: EngineGroups,
) {
  const scratch = join(config.dataDir, 'scratch');
  return async (job: Job<ClusterJobData>, _token?: string, cancel?: AbortSignal) => {
    const id = job.id!;
    const data = job.data;
    const signal = stopSignal(cancel, data.jobSeconds * 1000);
    await started(redis, data, id);
    upload.log(`worker: measuring ${id}`);
    await mkdir(scratch, { recursive: true });
    const folder = await mkdtemp(join(scratch, 'job-'));
    const repo = `${data.address.owner}/${data.address.name}`;
    const say = (stage: string) => void job.updateProgress({ stage }).catch(() => undefined);
    try {
      say(`Measuring ${repo}`);
      const run = {
        python: config.python,
        engine: config.engine,
        url: data.address.url,
        name: repo,
        maxCommits: data.maxCommits,
        folder,
        groups,
      };
      await runEngine(run, say, signal, upload.log);
      signal.throwIfAborted();
      const leftOut = await capCodeHistories(join(folder, 'code'));
      if (leftOut) say(historiesLeftOut(leftOut));
      say('Handing the measurement to the site');
      return await uploadResult(upload, id, folder, signal);
    } catch (error) {
      if (signal.aborted) throw signal.reason;
      // The engine's and the site's sentences pass; anything else stays in this worker's log.
      if (error instanceof Error && /^[A-Z].*\.$/.test(error.message)) throw error;
      upload.log(`worker: ${id}: ${String(error)}`);
      throw new Error(FAILED, { cause: error });
    } finally {
      await rm(folder, { recursive: true, force: true });
      await release(redis, data, id).catch(() => undefined);
    }
  };
}
