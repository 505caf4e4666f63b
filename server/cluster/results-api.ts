// The endpoints only the site's workers may call, with the workers' token: which engine this web
// server runs, and taking in a finished measurement. A result is taken only for a job a worker is
// running now, only once, under the job's own slug, and read like any visitor's file.
import { rm } from 'node:fs/promises';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { join } from 'node:path';
import { presentedToken, tokenMatches } from '../admin.ts';
import { publishMeasured } from '../publish-job.ts';
import type { PublishedSite } from '../published.ts';
import { capCodeHistories } from '../repo-limits.ts';
import { Refused } from '../requests.ts';
import { sendJson } from '../responses.ts';
import { takeResult } from './claims.ts';
import { ENGINE_HEADER, type ClusterJobData } from './names.ts';
import { BadTransfer, unpackResult, type TransferLimits } from './result-transfer.ts';

const RESULT = /^\/api\/worker\/results\/([A-Za-z0-9._-]{1,200})$/;

export const RESULT_LIMITS: TransferLimits = {
  totalBytes: 512 * 1024 * 1024,
  fileBytes: 128 * 1024 * 1024,
  files: 100_000,
};

export interface RunningJobs {
  /** The job's data while a worker runs it, else null. */
  running(id: string): Promise<ClusterJobData | null>;
  readonly commands: Parameters<typeof takeResult>[0];
}

export class ResultsApi {
  constructor(
    private readonly token: string,
    private readonly engine: string,
    private readonly jobs: RunningJobs,
    private readonly site: PublishedSite,
    private readonly log: (line: string) => void,
  ) {}

  handles(path: string): boolean {
    return path.startsWith('/api/worker/');
  }

  async handle(request: IncomingMessage, response: ServerResponse, path: string): Promise<void> {
    if (!tokenMatches(presentedToken(request), this.token)) {
      throw new Refused(403, 'Only this site’s workers may call this.');
    }
    if (path === '/api/worker/hello' && request.method === 'GET') {
      return sendJson(response, 200, { engine: this.engine });
    }
    const result = RESULT.exec(path);
    if (result && request.method === 'POST') return this.take(request, response, result[1]);
    throw new Refused(405, 'Not here.');
  }

  private async take(request: IncomingMessage, response: ServerResponse, id: string) {
    const engine = String(request.headers[ENGINE_HEADER] ?? '');
    if (engine !== this.engine) {
      this.log(
        `workers: refused ${id} from a worker running engine ${engine.slice(0, 40)} (this server: ${this.engine})`,
      );
      throw new Refused(409, 'This worker runs another engine version than the site.');
    }
    const job = await this.jobs.running(id);
    if (!job) throw new Refused(409, 'No worker is running that job.');
    const folder = await this.site.library.scratchFolder();
    try {
      await unpackResult(request as AsyncIterable<Buffer>, folder, RESULT_LIMITS);
      // The worker caps them too; what it sent is held to the site's limits all the same.
      const leftOut = await capCodeHistories(join(folder, 'code'));
      if (leftOut) this.log(`workers: left out ${leftOut} code histories of ${id} over the limits`);
      if (!(await takeResult(this.jobs.commands, id))) {
        throw new Refused(409, 'That job’s result was taken in already.');
      }
      const published = await publishMeasured(this.site, folder, job, this.log);
      sendJson(response, 200, published);
    } catch (error) {
      if (error instanceof BadTransfer) {
        this.log(`workers: result of ${id} refused: ${error.message}`);
        throw new Refused(400, 'The measurement did not arrive whole.');
      }
      throw error;
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
  }
}
