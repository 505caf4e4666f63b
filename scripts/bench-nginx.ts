// Debian's nginx (scripts/setup installs it) on a loopback port, serving given bodies byte for
// byte as they are, so the site server's requests per second can be read beside a plain static
// server doing the same work: one nginx process against the server's one thread.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { userInfo } from 'node:os';
import { join } from 'node:path';

export const NGINX = '/usr/sbin/nginx';

export interface Served {
  path: string;
  body: Buffer;
  type: string;
  encoding: string | null;
}

export interface Nginx {
  url: string;
  pid: number;
  stop(): Promise<void>;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer().listen(0, '127.0.0.1', () => {
      const address = probe.address();
      probe.close(() => resolve(typeof address === 'object' && address ? address.port : 0));
    });
    probe.once('error', reject);
  });
}

/** nginx in `dir`, answering each of `files` at its path with its body and headers. */
export async function startNginx(dir: string, files: Served[]): Promise<Nginx> {
  const root = join(dir, 'root');
  mkdirSync(root, { recursive: true });
  const locations = files.map((file, n) => {
    const name = `body-${n}`;
    writeFileSync(join(root, name), file.body);
    const encoding = file.encoding ? `add_header Content-Encoding ${file.encoding};` : '';
    return (
      `location = ${file.path} { default_type "${file.type}"; types { } ${encoding}` +
      ` add_header Cache-Control no-cache; try_files /${name} =404; }`
    );
  });
  const port = await freePort();
  const conf = join(dir, 'nginx.conf');
  writeFileSync(
    conf,
    [
      'daemon off;',
      // Started as root, the worker would read the files as another user, who may not.
      ...(process.getuid?.() === 0 ? [`user ${userInfo().username};`] : []),
      // One process doing all the work, as the site server's one thread does.
      'master_process off;',
      `pid ${join(dir, 'nginx.pid')};`,
      `error_log ${join(dir, 'error.log')} error;`,
      'events { worker_connections 4096; }',
      'http {',
      '  access_log off; sendfile on; tcp_nopush on; keepalive_requests 1000000;',
      `  client_body_temp_path ${dir}/tmp-body; proxy_temp_path ${dir}/tmp-proxy;`,
      `  fastcgi_temp_path ${dir}/tmp-fcgi; uwsgi_temp_path ${dir}/tmp-uwsgi;`,
      `  scgi_temp_path ${dir}/tmp-scgi;`,
      `  server { listen 127.0.0.1:${port}; root ${root}; ${locations.join(' ')} }`,
      '}',
    ].join('\n'),
  );
  const child: ChildProcess = spawn(NGINX, ['-c', conf, '-p', dir, '-e', join(dir, 'error.log')], {
    stdio: 'ignore',
  });
  const url = `http://127.0.0.1:${port}`;
  for (let tries = 0; ; tries++) {
    const up = await fetch(`${url}${files[0].path}`).then(
      () => true,
      () => false,
    );
    if (up) break;
    if (tries > 50 || child.exitCode !== null) throw new Error('nginx did not start');
    await new Promise((wake) => setTimeout(wake, 100));
  }
  return {
    url,
    pid: child.pid!,
    stop: () =>
      new Promise((done) => {
        child.once('exit', () => done());
        child.kill('SIGTERM');
      }),
  };
}
