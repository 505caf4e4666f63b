// A code host on loopback for trying the server out and for its tests: git's smart HTTP
// (git http-backend as CGI) over the bare repositories in one folder, as {owner}/{name}.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { join } from 'node:path';
import { sharedDir } from '../site/shared.ts';

export interface GitHost {
  origin: string;
  server: Server;
  close(): Promise<void>;
}

const BACKEND = '/usr/lib/git-core/git-http-backend';

export function startGitHost(root: string, port = 0, host = '127.0.0.1'): Promise<GitHost> {
  const server = createServer((request, response) => {
    const url = new URL(request.url ?? '/', 'http://x');
    const cgi = spawn(BACKEND, [], {
      env: {
        PATH: process.env.PATH,
        GIT_PROJECT_ROOT: root,
        GIT_HTTP_EXPORT_ALL: '1',
        GIT_CONFIG_NOSYSTEM: '1',
        GIT_CONFIG_GLOBAL: '/dev/null',
        REQUEST_METHOD: request.method ?? 'GET',
        PATH_INFO: decodeURIComponent(url.pathname),
        QUERY_STRING: url.search.slice(1),
        CONTENT_TYPE: String(request.headers['content-type'] ?? ''),
        HTTP_CONTENT_ENCODING: String(request.headers['content-encoding'] ?? ''),
        GIT_PROTOCOL: String(request.headers['git-protocol'] ?? ''),
        REMOTE_ADDR: request.socket.remoteAddress ?? '',
      },
      stdio: ['pipe', 'pipe', 'ignore'],
    });
    request.pipe(cgi.stdin);
    let head = Buffer.alloc(0);
    let sentHead = false;
    cgi.stdout.on('data', (chunk: Buffer) => {
      if (sentHead) return void response.write(chunk);
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      let status = 200;
      for (const line of head.subarray(0, end).toString('latin1').split('\r\n')) {
        const colon = line.indexOf(':');
        const name = line.slice(0, colon).trim();
        const value = line.slice(colon + 1).trim();
        if (name.toLowerCase() === 'status') status = Number.parseInt(value, 10);
        else response.setHeader(name, value);
      }
      response.writeHead(status);
      sentHead = true;
      response.write(head.subarray(end + 4));
    });
    cgi.once('close', () => (sentHead ? response.end() : response.writeHead(502).end()));
    cgi.once('error', () => response.writeHead(502).end());
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      const address = server.address();
      const bound = typeof address === 'object' && address ? address.port : port;
      resolve({
        origin: `http://${host}:${bound}`,
        server,
        close: () => new Promise<void>((done) => server.close(() => done())),
      });
    });
  });
}

/** Bare copies of the corpus bundles under root/{owner}/{name}; returns the repositories served. */
export function corpusCodeHost(root: string): string[] {
  const corpus = join(sharedDir(), 'corpus');
  if (!existsSync(join(corpus, 'corpus.json'))) {
    console.warn(`no corpus bundles in ${corpus} (set TESSALY_SHARED); the code host is empty`);
    return [];
  }
  const entries = JSON.parse(readFileSync(join(corpus, 'corpus.json'), 'utf8')) as {
    slug: string;
    repo: string;
  }[];
  return entries.flatMap(({ slug, repo }) => {
    const target = join(root, repo);
    if (!existsSync(target)) {
      const bundle = join(corpus, `${slug}.bundle`);
      if (spawnSync('git', ['clone', '--quiet', '--bare', bundle, target]).status !== 0) return [];
    }
    return [repo];
  });
}
