// What the site server's tests share: small repositories on a loopback code host, loopback hosts
// that answer as a test needs, the server's settings for a data folder, and an add request.
import { execFileSync } from 'node:child_process';
import { readdirSync, writeFileSync } from 'node:fs';
import {
  createServer,
  request as httpRequest,
  type IncomingMessage,
  type Server,
  type ServerResponse,
} from 'node:http';
import { join } from 'node:path';
import type { SiteServer } from '../../server/app.ts';
import type { ServerConfig } from '../../server/config.ts';

export const TOKEN = 'operator-token-for-tests-only';
export const COMMITS = 4;

export function git(cwd: string, ...args: string[]): void {
  execFileSync('git', args, {
    cwd,
    env: {
      PATH: process.env.PATH,
      GIT_AUTHOR_NAME: 'A',
      GIT_AUTHOR_EMAIL: 'a@example.org',
      GIT_COMMITTER_NAME: 'A',
      GIT_COMMITTER_EMAIL: 'a@example.org',
      GIT_CONFIG_NOSYSTEM: '1',
      GIT_CONFIG_GLOBAL: '/dev/null',
    },
  });
}

/**
 * A work tree of COMMITS commits in root/{work}, and bare copies of it on the code host as
 * owner/{names}; `subject` writes each commit's subject.
 */
export function makeRepository(
  root: string,
  names: string[],
  subject = (i: number) => `Step ${i + 1}`,
  work = join(root, 'work'),
): string {
  execFileSync('git', ['init', '-q', '-b', 'main', work]);
  for (let i = 0; i < COMMITS; i++) {
    const body = Array.from(
      { length: i + 1 },
      (_, f) => `fn f${f}(x: u8) -> u8 { if x > ${f} { x } else { 0 } }`,
    );
    writeFileSync(join(work, 'lib.rs'), `${body.join('\n')}\n`);
    git(work, 'add', '.');
    git(work, 'commit', '-q', '-m', subject(i), '--date', `2024-01-0${i + 1}T10:00:00Z`);
  }
  for (const name of names)
    git(root, 'clone', '-q', '--bare', work, join(root, 'host', 'owner', name));
  return work;
}

export interface LoopbackHost {
  origin: string;
  server: Server;
}

/** A loopback "code host" answering with `handler`. */
export function startHost(
  handler: (req: IncomingMessage, res: ServerResponse) => void,
): Promise<LoopbackHost> {
  const server = createServer(handler);
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      resolve({ origin: `http://127.0.0.1:${port}`, server });
    }),
  );
}

export async function stopHost(host: LoopbackHost | undefined): Promise<void> {
  host?.server.closeAllConnections();
  await new Promise((done) => host?.server.close(done));
}

export function serverConfig(
  dataDir: string,
  allowedHosts: string[],
  over: Partial<ServerConfig> = {},
): ServerConfig {
  return {
    host: '127.0.0.1',
    port: 0,
    siteDir: 'build/site',
    dataDir,
    origin: 'https://tessaly.example',
    allowedHosts,
    token: TOKEN,
    clientHeader: null,
    workers: 1,
    queueLength: 1,
    jobSeconds: 120,
    maxCommits: 172,
    maxAdded: 100,
    python: '/usr/bin/python3',
    engine: join(process.cwd(), 'engine/tessaly.py'),
    redisUrl: null,
    workerToken: null,
    ...over,
  };
}

export interface Answer {
  status: number;
  response: IncomingMessage;
  /** Lines of the body, read to its end. */
  lines(): Promise<string[]>;
}

/** POST /api/repos from a chosen loopback address, so tests can stand for several visitors. */
export function add(
  site: Pick<SiteServer, 'url'>,
  url: string,
  from = '127.0.0.1',
): Promise<Answer> {
  return new Promise((resolve, reject) => {
    const req = httpRequest(
      `${site.url}/api/repos`,
      { method: 'POST', headers: { 'content-type': 'application/json' }, localAddress: from },
      (response) => {
        const lines = async () => {
          let text = '';
          for await (const chunk of response) text += String(chunk);
          return text.split('\n').filter(Boolean);
        };
        resolve({ status: response.statusCode ?? 0, response, lines });
      },
    );
    req.on('error', reject);
    req.end(JSON.stringify({ url }));
  });
}

/** The events of an accepted add, read to its end. */
export async function events(answer: Answer): Promise<Record<string, unknown>[]> {
  return (await answer.lines()).map((line) => JSON.parse(line) as Record<string, unknown>);
}

export const listing = (dir: string) => {
  try {
    return readdirSync(dir);
  } catch {
    return [];
  }
};
