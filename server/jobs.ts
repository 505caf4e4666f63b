// One measuring job on this machine: the engine in a scratch folder, then the result published.
import { rm } from 'node:fs/promises';
import { join } from 'node:path';
import type { ServerConfig } from './config.ts';
import { runEngine } from './engine-run.ts';
import { publishMeasured } from './publish-job.ts';
import type { PublishedSite } from './published.ts';
import type { JobRunner } from './queue.ts';
import { capCodeHistories, historiesLeftOut } from './repo-limits.ts';

export function engineJobRunner(
  config: ServerConfig,
  site: PublishedSite,
  log: (line: string) => void,
): JobRunner {
  return async ({ address, slug }, say, signal) => {
    const repo = `${address.owner}/${address.name}`;
    const folder = await site.library.scratchFolder();
    try {
      say(`Measuring ${repo}`);
      const run = {
        python: config.python,
        engine: config.engine,
        url: address.url,
        name: repo,
        maxCommits: config.maxCommits,
        folder,
        groups: site.library.groups,
      };
      await runEngine(run, say, signal, log);
      signal.throwIfAborted();
      const leftOut = await capCodeHistories(join(folder, 'code'));
      if (leftOut) {
        say(historiesLeftOut(leftOut));
        log(`${repo}: left out ${leftOut} code histories over the size limits`);
      }
      return await publishMeasured(site, folder, { address, slug }, log);
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
  };
}
