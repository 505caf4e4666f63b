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
import {
  IMMUTABLE,
  NO_CACHE,
  sendJson,
  sendOnDisk,
  sendPrepared,
  sendText,
  type OnDisk,
  type Prepared,
} from './responses.ts';
import { FileCache, unhashed, type Place } from './site-files.ts';

const DOWNLOAD_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;
const ADDED_CODE = /^\/code\/([^/]+)\/(\d+\.json)$/;
const DOWNLOAD = /^\/downloads\/([^/]+)$/;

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

/**
 * What is held in memory, the hashed assets and the pages, sent at once without a promise on
 * the way (most requests are these); false when the path names neither.
 */
function sendHeld(
  site: PublishedSite,
  request: IncomingMessage,
  response: ServerResponse,
  path: string,
): boolean {
  const hashed = site.assets?.get(path);
  if (hashed) {
    sendPrepared(request, response, hashed, IMMUTABLE);
    return true;
  }
  site.followRelease();
  const page = site.pages.find(path);
  if (page) sendPrepared(request, response, page, NO_CACHE);
  return page !== undefined;
}

/** GET and HEAD of everything else that is not an endpoint. */
function fileRoute(config: ServerConfig, site: PublishedSite): Route {
  const files = new FileCache(site.compressor);
  /** The file a path names outside the pages, or null. */
  const placeOf = (path: string): Place | null => {
    const code = ADDED_CODE.exec(path);
    const added = code && !site.corpusSlugs.has(code[1]) ? site.library.get(code[1]) : undefined;
    if (added) {
      const within = `${added.slug}/code`;
      return added.codeDir ? { root: site.library.addedDir, within, name: code![2] } : null;
    }
    const download = DOWNLOAD.exec(path);
    if (download) {
      return DOWNLOAD_NAME.test(download[1])
        ? { root: site.downloads, within: '', name: download[1] }
        : null;
    }
    return { root: config.siteDir, within: '', name: path };
  };
  const send = (
    request: IncomingMessage,
    response: ServerResponse,
    body: Prepared | OnDisk,
    cache: string,
    extra: Record<string, string> = {},
  ) =>
    'raw' in body
      ? sendPrepared(request, response, body, cache, 200, extra)
      : sendOnDisk(request, response, body, cache, extra);

  return async (request, response, path) => {
    // An old page may still name an older build's asset: give it the current file, uncached.
    const plain = unhashed(path);
    const known = plain !== null && !!site.assets?.names.has(plain);
    const current = known
      ? await files.get({ root: config.siteDir, within: '', name: plain })
      : null;
    if (current) return send(request, response, current, NO_CACHE);
    const place = placeOf(path);
    const body = place ? await files.get(place) : null;
    if (body) {
      const extra: Record<string, string> =
        path === '/tessaly.py'
          ? { 'Content-Disposition': 'attachment; filename="tessaly.py"' }
          : {};
      return send(request, response, body, NO_CACHE, extra);
    }
    // A page path nobody has: the home page, as a real 404.
    const home = site.pages.home();
    const isPage = !/\.[A-Za-z0-9]+$/.test(path);
    if (isPage && home) return sendPrepared(request, response, home, NO_CACHE, 404);
    sendText(response, 404, 'Not found');
  };
}

/** The methods each endpoint answers; any other is refused with 405 and an Allow header. */
const ENDPOINTS: [RegExp, string[]][] = [
  [/^\/api\/status$/, ['GET']],
  [/^\/api\/repos$/, ['POST']],
  [/^\/api\/repos\/[^/]+$/, ['DELETE']],
  [/^\/api\/admin$/, ['POST']],
];

function router(api: ReposApi, files: Route, workers: ResultsApi | null): Route {
  return async (request, response, rawPath) => {
    const method = request.method ?? 'GET';
    if (!rawPath.startsWith('/api/')) {
      if (method === 'GET' || method === 'HEAD') return files(request, response, rawPath);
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
  const route = router(new ReposApi(config, site, queue, log), fileRoute(config, site), workers);

  const server = createServer((request, response) => {
    const path = requestPath(request.url ?? '/');
    if (path === null) return sendText(response, 400, 'Bad address');
    const reading = request.method === 'GET' || request.method === 'HEAD';
    if (reading && !path.startsWith('/api/') && sendHeld(site, request, response, path)) return;
    route(request, response, path).catch((error: unknown) => {
      if (response.headersSent) return void response.destroy();
      if (error instanceof Refused) {
        return sendJson(response, error.status, { error: error.message });
      }
      const detail = error instanceof Error ? error.stack : String(error);
      log(`server: ${request.method} ${path}: ${detail}`);
      sendJson(response, 500, { error: 'Something went wrong on the server.' });
    });
  });
  server.headersTimeout = 20_000;
  server.requestTimeout = 30_000;
  const url = await listen(server, config);
  return {
    url,
    server,
    close: async () => {
      const closed = new Promise<void>((done) => server.close(() => done()));
      await queue.close();
      server.closeAllConnections();
      await closed;
    },
  };
}
