// A measuring worker: takes jobs from the site's Redis queue, runs the engine on this machine and
// hands each result to the web server (see server/README.md, "Measuring on more machines").
import { join } from 'node:path';
import { Worker } from 'bullmq';
import { Redis } from 'ioredis';
import { engineVersion } from './cluster/engine-version.ts';
import { clusterJobProcessor } from './cluster/measure-job.ts';
import { CANCEL_CHANNEL, QUEUE_NAME, redisEndpoint } from './cluster/names.ts';
import { callServer, type Uploader } from './cluster/result-upload.ts';
import { readWorkerConfig, type WorkerConfig } from './cluster/worker-config.ts';
import { EngineGroups } from './engine-groups.ts';

const log = (line: string) => console.error(line);

function settings(): WorkerConfig {
  try {
    return readWorkerConfig();
  } catch (error) {
    log(`tessaly worker: ${error instanceof Error ? error.message : String(error)}`);
    process.exit(2);
  }
}

/** A worker whose engine differs from the web server's would hand in results it refuses. */
async function checkEngine(upload: Uploader): Promise<void> {
  const { status, answer } = await callServer(upload, 'GET', '/api/worker/hello');
  if (status !== 200) throw new Error(`the web server answered ${status} (is the token right?)`);
  if (answer.engine !== upload.engine) {
    throw new Error(
      `this worker's engine (${upload.engine}) is not the web server's (${String(answer.engine)}); update it`,
    );
  }
}

const config = settings();
const upload: Uploader = {
  serverUrl: config.serverUrl,
  token: config.token,
  engine: engineVersion(config.engine),
  log,
};
try {
  await checkEngine(upload);
} catch (error) {
  log(`tessaly worker: ${error instanceof Error ? error.message : String(error)}`);
  process.exit(2);
}

// Engines a killed run of this worker left behind are ended before it takes new jobs.
const groups = new EngineGroups(join(config.dataDir, 'engines'));
await groups.endLeftovers(log);

const endpoint = redisEndpoint(config.redisUrl)!;
const connection = { ...endpoint, maxRetriesPerRequest: null };
const commands = new Redis(connection);
const cancels = new Redis(connection);
commands.on('error', () => undefined);
cancels.on('error', () => undefined);
const worker = new Worker(QUEUE_NAME, clusterJobProcessor(config, commands, upload, groups), {
  connection,
  concurrency: config.concurrency,
  lockDuration: config.lockMs,
  stalledInterval: config.lockMs,
  // A job whose worker died is tried once more elsewhere, then fails with a sentence.
  maxStalledCount: 1,
});
worker.on('error', (error) => log(`tessaly worker: ${error.message}`));
worker.on('failed', (job, error) => log(`tessaly worker: ${job?.id} failed: ${error.message}`));
worker.on('completed', (job) => log(`tessaly worker: ${job.id} handed in`));
await cancels.subscribe(CANCEL_CHANNEL);
cancels.on('message', (_channel: string, id: string) => worker.cancelJob(id));
console.log(`tessaly worker: taking jobs from ${config.redisUrl} for ${config.serverUrl}`);

const stop = () => {
  void Promise.allSettled([worker.close(), cancels.quit(), commands.quit()]).then(() =>
    process.exit(0),
  );
};
process.once('SIGINT', stop);
process.once('SIGTERM', stop);
