// The public site's server: the built pages and assets, the repositories added here, releases
// under /downloads/, and the endpoints the pages call.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { CORPUS_DIR } from '../site/corpus-files.ts';
import { engineVersion } from './cluster/engine-version.ts';
import { RedisQueue } from './cluster/redis-queue.ts';
import { ResultsApi } from './cluster/results-api.ts';
import type { ServerConfig } from './config.ts';
import { engineJobRunner } from './jobs.ts';
import { PublishedSite } from './published.ts';
import { LocalPool, type MeasureQueue } from './queue.ts';
import { ReposApi } from './repos-api.ts';
import { Refused } from './requests.ts';
import { answerHeld, type HeldReply } from './quick-responder.ts';
import { SiteReplies, sendReply, type Reply } from './replies.ts';
import { sendJson, sendText } from './responses.ts';

export interface SiteServer {
  url: string;
  server: Server;
  close(): Promise<void>;
}

export interface SiteServerOptions {
  config: ServerConfig;
  corpusDir?: string;
  /** Replaces the pool, for a queue living elsewhere. */
  queue?: MeasureQueue;
  log?: (line: string) => void;
}

type Route = (request: IncomingMessage, response: ServerResponse, path: string) => Promise<void>;

/** A reply the quick responder sends itself: a held body with no headers of its own. */
function heldOnly(reply: Reply): HeldReply | null {
  return reply && 'raw' in reply.body && !reply.extra ? (reply as HeldReply) : null;
}

/** The methods each endpoint answers; any other is refused with 405 and an Allow header. */
const ENDPOINTS: [RegExp, string[]][] = [
  [/^\/api\/status$/, ['GET']],
  [/^\/api\/repos$/, ['POST']],
  [/^\/api\/repos\/[^/]+$/, ['DELETE']],
  [/^\/api\/admin$/, ['POST']],
];

/** The endpoints, and any method but GET or HEAD elsewhere. */
function router(api: ReposApi, workers: ResultsApi | null): Route {
  return async (request, response, rawPath) => {
    const method = request.method ?? 'GET';
    if (!rawPath.startsWith('/api/')) {
      response.setHeader('Allow', 'GET, HEAD');
      throw new Refused(405, 'Not here.');
    }
    // "/api/status/" is "/api/status".
    const path = rawPath.replace(/(.)\/+$/, '$1');
    if (workers?.handles(path)) return workers.handle(request, response, path);
    const remove = /^\/api\/repos\/([^/]+)$/.exec(path);
    if (path === '/api/status' && method === 'GET') {
      return sendJson(response, 200, { canAdd: api.canAdd });
    }
    if (path === '/api/repos' && method === 'POST') return api.add(request, response);
    if (remove && method === 'DELETE') return api.remove(request, response, remove[1]);
    if (path === '/api/admin' && method === 'POST') return api.signIn(request, response);
    const allowed = ENDPOINTS.find(([pattern]) => pattern.test(path))?.[1];
    if (!allowed) throw new Refused(404, 'There is no such endpoint.');
    response.setHeader('Allow', allowed.join(', '));
    throw new Refused(405, `Use ${allowed.join(' or ')} here.`);
  };
}

/** A plain path: no escapes, query, dot segments or doubled slashes to resolve. */
const PLAIN_PATH = /^(\/[A-Za-z0-9_~-][A-Za-z0-9._~-]*)*\/?$/;

/** The decoded path a request names, or null when it cannot be read. */
export function requestPath(url: string): string | null {
  if (PLAIN_PATH.test(url)) return url;
  try {
    return decodeURIComponent(new URL(url, 'http://x').pathname);
  } catch {
    return null;
  }
}

function listen(server: Server, config: ServerConfig): Promise<string> {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(config.port, config.host, () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : config.port;
      const host = config.host.includes(':') ? `[${config.host}]` : config.host;
      resolve(`http://${host}:${port}`);
    });
  });
}

export async function startSiteServer(options: SiteServerOptions): Promise<SiteServer> {
  const { config } = options;
  const log = options.log ?? ((line: string) => console.error(line));
  const site = await PublishedSite.open(config, options.corpusDir ?? CORPUS_DIR, log);
  // The first visitors get the pages compressed.
  await site.compressor.idle();
  const limits = {
    workers: config.workers,
    queueLength: config.queueLength,
    jobMs: config.jobSeconds * 1000,
  };
  let queue = options.queue;
  let workers: ResultsApi | null = null;
  if (!queue && config.redisUrl) {
    const engine = engineVersion(config.engine);
    const { queueLength, jobSeconds, maxCommits } = config;
    const remote = RedisQueue.start({
      url: config.redisUrl,
      queueLength,
      jobSeconds,
      maxCommits,
      engine,
      log,
    });
    workers = new ResultsApi(config.workerToken!, engine, remote, site, log);
    queue = remote;
  }
  queue ??= new LocalPool(limits, engineJobRunner(config, site, log), log);
  const route = router(new ReposApi(config, site, queue, log), workers);
  const replies = new SiteReplies(config, site);

  /** GET and HEAD outside the endpoints: the file routes, at once when they are held. */
  const files = (request: IncomingMessage, response: ServerResponse, path: string) => {
    const reply = replies.find(path);
    if (!(reply instanceof Promise)) return sendReply(request, response, reply);
    return reply.then((found) => sendReply(request, response, found));
  };

  const server = createServer((request, response) => {
    const path = requestPath(request.url ?? '/');
    if (path === null) return sendText(response, 400, 'Bad address');
    const reading = request.method === 'GET' || request.method === 'HEAD';
    const work =
      reading && !path.startsWith('/api/')
        ? files(request, response, path)
        : route(request, response, path);
    work?.catch((error: unknown) => {
      if (response.headersSent) return void response.destroy();
      if (error instanceof Refused) {
        return sendJson(response, error.status, { error: error.message });
      }
      const detail = error instanceof Error ? error.stack : String(error);
      log(`server: ${request.method} ${path}: ${detail}`);
      sendJson(response, 500, { error: 'Something went wrong on the server.' });
    });
  });
  const quick = answerHeld(
    server,
    (head) => {
      const path = requestPath(head.target);
      if (path === null || path.startsWith('/api/')) return null;
      const reply = replies.find(path);
      return reply instanceof Promise ? reply.then(heldOnly) : heldOnly(reply);
    },
    log,
  );
  server.headersTimeout = 20_000;
  server.requestTimeout = 30_000;
  const url = await listen(server, config);
  return {
    url,
    server,
    close: async () => {
      const closed = new Promise<void>((done) => server.close(() => done()));
      await queue.close();
      quick.close();
      server.closeAllConnections();
      await closed;
    },
  };
}
