import { createServer, type Server } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { contentTypeOf } from '../server/responses.ts';
import { inside } from '../server/site-files.ts';

export interface StaticServerOptions {
  root: string;
  /** URL prefixes served from other folders, for test fixtures. */
  extraRoots?: Record<string, string>;
  port: number;
  host?: string;
}

export interface StaticServer {
  url: string;
  close(): Promise<void>;
}

async function isFile(path: string): Promise<boolean> {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

/** The page path lookup the desktop host uses: path, path.html, path/index.html, then the home page. */
export async function lookup(root: string, urlPath: string): Promise<string> {
  let path = urlPath.endsWith('/') ? urlPath.slice(0, -1) : urlPath;
  path = path.startsWith('/') ? path.slice(1) : path;
  const candidates =
    path === '' ? ['index.html'] : [path, `${path}.html`, `${path}/index.html`, 'index.html'];
  for (const candidate of candidates) {
    const full = inside(root, candidate);
    if (full && (await isFile(full))) return full;
  }
  return join(root, 'index.html');
}

export function startStaticServer(options: StaticServerOptions): Promise<StaticServer> {
  const host = options.host ?? '127.0.0.1';
  const server: Server = createServer(async (request, response) => {
    try {
      const urlPath = decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname);
      let file: string | null = null;
      for (const [prefix, folder] of Object.entries(options.extraRoots ?? {})) {
        if (urlPath.startsWith(prefix)) {
          file = inside(folder, urlPath.slice(prefix.length));
          if (!file || !(await isFile(file))) {
            response.writeHead(404).end('not found');
            return;
          }
        }
      }
      file ??= await lookup(options.root, urlPath);
      const body = await readFile(file);
      const type = contentTypeOf(file);
      response.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' }).end(body);
    } catch (error) {
      response.writeHead(500).end(String(error));
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port, host, () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : options.port;
      resolve({
        url: `http://${host}:${port}`,
        close: () => new Promise<void>((done) => server.close(() => done())),
      });
    });
  });
}
