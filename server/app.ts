// The public site's server: the built pages and assets, the repositories added here, releases
// under /downloads/, and the three endpoints the pages call.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { mkdir, mkdtemp, rm, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { CORPUS_DIR, loadSamples } from '../tools/pagebuild/corpus-files.ts';
import { checkAddress, slugFor } from './address.ts';
import { adminCookie, presentedToken, tokenMatches } from './admin.ts';
import type { ServerConfig } from './config.ts';
import { runEngine } from './engine-run.ts';
import { Library } from './library.ts';
import { offerFragments, readRelease, type Release } from './offer.ts';
import { Pages } from './pages.ts';
import { LocalPool, type JobRunner, type MeasureQueue } from './queue.ts';
import { IMMUTABLE, NO_CACHE, sendJson, sendPrepared, sendText } from './responses.ts';
import { FileCache, hashAssets, inside, unhashed } from './site-files.ts';

const BODY_LIMIT = 4096;
const DOWNLOAD_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;
const RELEASE_CHECK_MS = 5000;

async function manifestStamp(downloads: string): Promise<string> {
  try {
    const info = await stat(join(downloads, 'latest.json'));
    return `${info.mtimeMs}:${info.size}`;
  } catch {
    return 'none';
  }
}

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

class Refused extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

async function readJsonBody(request: IncomingMessage): Promise<Record<string, unknown>> {
  const type = String(request.headers['content-type'] ?? '');
  // Only a script of this origin can send JSON; a form posted from elsewhere cannot.
  if (!/^application\/json\s*(;|$)/i.test(type)) throw new Refused(415, 'Send JSON.');
  let size = 0;
  const chunks: Buffer[] = [];
  for await (const chunk of request as AsyncIterable<Buffer>) {
    size += chunk.length;
    if (size > BODY_LIMIT) throw new Refused(413, 'That request is too large.');
    chunks.push(chunk);
  }
  try {
    const value: unknown = JSON.parse(Buffer.concat(chunks).toString('utf8'));
    if (value && typeof value === 'object' && !Array.isArray(value)) {
      return value as Record<string, unknown>;
    }
  } catch {
    // answered below
  }
  throw new Refused(400, 'Send a JSON object.');
}

/** Who is asking: the connection's address, or the proxy's word for it when so configured. */
export function clientOf(request: IncomingMessage, header: string | null): string {
  const named = header ? request.headers[header] : undefined;
  const last = String(Array.isArray(named) ? named.at(-1) : (named ?? ''))
    .split(',')
    .at(-1)!
    .trim();
  return last || request.socket.remoteAddress || 'unknown';
}

export async function startSiteServer(options: SiteServerOptions): Promise<SiteServer> {
  const { config } = options;
  const log = options.log ?? ((line: string) => console.error(line));
  const corpus = loadSamples(options.corpusDir ?? CORPUS_DIR, log);
  const corpusSlugs = new Set(corpus.map((s) => s.slug));
  const library = new Library(config.dataDir, log);
  await library.load();
  const pages = new Pages(config.origin);
  const files = new FileCache();
  const downloads = join(config.dataDir, 'downloads');
  await mkdir(downloads, { recursive: true });
  let assetNames = await hashAssets(config.siteDir);
  let release: Release | null = null;
  const republish = async () => {
    assetNames = await hashAssets(config.siteDir);
    release = await readRelease(downloads);
    pages.render([...corpus, ...library.list()], assetNames, offerFragments(release));
  };
  await republish();

  // A release placed in downloads/ while the server runs reaches the pages within seconds.
  let releaseStamp = await manifestStamp(downloads);
  let releaseChecked = Date.now();
  const followRelease = async () => {
    if (Date.now() - releaseChecked < RELEASE_CHECK_MS) return;
    releaseChecked = Date.now();
    const stamp = await manifestStamp(downloads);
    if (stamp !== releaseStamp) {
      releaseStamp = stamp;
      await republish();
    }
  };

  // Slugs and addresses of jobs under way, so two jobs cannot claim the same page.
  const claimedSlugs = new Set<string>();
  const claimedUrls = new Set<string>();

  const runJob: JobRunner = async (job, say, signal) => {
    const { address, slug } = job;
    const folder = await mkdtemp(join(library.workDir, 'job-'));
    try {
      say(`Measuring ${address.owner}/${address.name}`);
      await runEngine(
        {
          python: config.python,
          engine: config.engine,
          url: address.url,
          name: `${address.owner}/${address.name}`,
          maxCommits: config.maxCommits,
          folder,
        },
        say,
        signal,
        log,
      );
      signal.throwIfAborted();
      const sample = await library.publish(folder, {
        slug,
        repo: `${address.owner}/${address.name}`,
        url: address.url,
        added: new Date().toISOString(),
      });
      await republish();
      log(`added ${sample.repo} as /r/${slug}/`);
      return { title: sample.repo, slug };
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
  };
  const queue =
    options.queue ??
    new LocalPool(
      { workers: config.workers, queueLength: config.queueLength, jobMs: config.jobSeconds * 1000 },
      runJob,
    );
  const canAdd = config.allowedHosts.length > 0;

  async function addRepo(request: IncomingMessage, response: ServerResponse): Promise<void> {
    if (!canAdd) throw new Refused(403, 'Adding is off on this site.');
    const body = await readJsonBody(request);
    const checked = checkAddress(body.url, config.allowedHosts);
    if (!checked.ok) throw new Refused(400, checked.error);
    const { address } = checked;
    const url = address.url.toLowerCase();
    const known = library.byUrl(url) ?? corpus.find((s) => s.url.toLowerCase() === url);
    if (known) throw new Refused(409, `${known.repo} is already here.`);
    if (claimedUrls.has(url)) {
      throw new Refused(409, `${address.owner}/${address.name} is being added right now.`);
    }
    const slug = slugFor(
      address,
      (s) => corpusSlugs.has(s) || !!library.get(s) || claimedSlugs.has(s),
    );
    if (!slug) throw new Refused(409, `There is already a page named after ${address.name}.`);
    if (library.list().length + claimedSlugs.size >= config.maxAdded) {
      throw new Refused(507, 'This site holds all the added repositories it can for now.');
    }
    const client = clientOf(request, config.clientHeader);
    const submitted = queue.submit({ client, address, slug });
    if ('refused' in submitted) throw new Refused(429, submitted.refused);

    claimedSlugs.add(slug);
    claimedUrls.add(url);
    response.writeHead(200, {
      'Content-Type': 'application/x-ndjson; charset=utf-8',
      'Cache-Control': 'no-store',
      'X-Content-Type-Options': 'nosniff',
    });
    const gone = () => submitted.cancel();
    response.once('close', gone);
    try {
      for await (const event of submitted.events) {
        if (!response.writableEnded) response.write(`${JSON.stringify(event)}\n`);
      }
    } finally {
      response.off('close', gone);
      claimedSlugs.delete(slug);
      claimedUrls.delete(url);
      response.end();
    }
  }

  async function removeRepo(request: IncomingMessage, slug: string): Promise<unknown> {
    if (!tokenMatches(presentedToken(request), config.token)) {
      throw new Refused(403, 'Only the operator of this site can remove repositories.');
    }
    if (corpusSlugs.has(slug)) throw new Refused(403, `${slug} came with the site and stays.`);
    if (!(await library.remove(slug)))
      throw new Refused(404, `There is no added repository ${slug}.`);
    await republish();
    log(`removed /r/${slug}/`);
    return { removed: slug };
  }

  async function signIn(request: IncomingMessage, response: ServerResponse): Promise<void> {
    const body = await readJsonBody(request);
    const given = typeof body.token === 'string' ? body.token : null;
    if (!tokenMatches(given, config.token)) throw new Refused(403, 'That is not the token.');
    const secure = config.origin.startsWith('https://');
    response.setHeader('Set-Cookie', adminCookie(given!, secure));
    sendJson(response, 200, { admin: true });
  }

  async function serveFile(request: IncomingMessage, response: ServerResponse, path: string) {
    const plain = unhashed(path);
    if (plain) {
      const body = await files.get(inside(config.siteDir, plain) ?? '');
      if (!body) return sendText(response, 404, 'Not found');
      // An old page may still name an older build's hash: give it the current file, uncached.
      return sendPrepared(
        request,
        response,
        body,
        assetNames.get(plain) === path ? IMMUTABLE : NO_CACHE,
      );
    }
    await followRelease();
    const page = pages.find(path);
    if (page) return sendPrepared(request, response, page, NO_CACHE);

    let file: string | null;
    const code = /^\/code\/([^/]+)\/(\d+\.json)$/.exec(path);
    const download = /^\/downloads\/([^/]+)$/.exec(path);
    const added = code ? library.get(code[1]) : undefined;
    if (added) file = added.codeDir ? inside(added.codeDir, code![2]) : null;
    else if (download) {
      file = DOWNLOAD_NAME.test(download[1]) ? inside(downloads, download[1]) : null;
    } else file = inside(config.siteDir, path);
    const body = file ? await files.get(file) : null;
    if (body) {
      const extra: Record<string, string> =
        path === '/tessaly.py'
          ? { 'Content-Disposition': 'attachment; filename="tessaly.py"' }
          : {};
      return sendPrepared(request, response, body, NO_CACHE, 200, extra);
    }
    // A page path nobody has: the home page, as a real 404.
    const home = pages.home();
    const isPage = !/\.[A-Za-z0-9]+$/.test(path);
    if (isPage && home) return sendPrepared(request, response, home, NO_CACHE, 404);
    sendText(response, 404, 'Not found');
  }

  async function handle(request: IncomingMessage, response: ServerResponse): Promise<void> {
    const method = request.method ?? 'GET';
    let path: string;
    try {
      path = decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname);
    } catch {
      return sendText(response, 400, 'Bad address');
    }
    const remove = /^\/api\/repos\/([^/]+)$/.exec(path);
    if (path === '/api/status' && method === 'GET') return sendJson(response, 200, { canAdd });
    if (path === '/api/repos' && method === 'POST') return addRepo(request, response);
    if (remove && method === 'DELETE')
      return sendJson(response, 200, await removeRepo(request, remove[1]));
    if (path === '/api/admin' && method === 'POST') return signIn(request, response);
    if (path.startsWith('/api/')) throw new Refused(405, 'Not here.');
    if (method !== 'GET' && method !== 'HEAD') throw new Refused(405, 'Not here.');
    return serveFile(request, response, path);
  }

  const server = createServer((request, response) => {
    handle(request, response).catch((error: unknown) => {
      if (response.headersSent) {
        response.destroy();
        return;
      }
      if (error instanceof Refused)
        return sendJson(response, error.status, { error: error.message });
      log(
        `server: ${request.method} ${request.url}: ${error instanceof Error ? error.stack : String(error)}`,
      );
      sendJson(response, 500, { error: 'Something went wrong on the server.' });
    });
  });
  server.headersTimeout = 20_000;
  server.requestTimeout = 30_000;

  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(config.port, config.host, () => resolve());
  });
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : config.port;
  const host = config.host.includes(':') ? `[${config.host}]` : config.host;
  return {
    url: `http://${host}:${port}`,
    server,
    close: async () => {
      const closed = new Promise<void>((done) => server.close(() => done()));
      await queue.close();
      server.closeAllConnections();
      await closed;
    },
  };
}
