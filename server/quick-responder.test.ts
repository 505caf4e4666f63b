// The quick responder in front of a plain node:http server, spoken to over raw sockets: what
// it answers itself, what it hands over, and clients that try to make the two disagree.
import { createServer, type Server } from 'node:http';
import { connect, type AddressInfo } from 'node:net';
import { afterEach, describe, expect, it } from 'vitest';
import { answerHeld, type Answer, type QuickResponder } from './quick-responder.ts';
import { NO_CACHE, prepare } from './responses.ts';

const held = (text: string) => ({
  body: prepare('/a.txt', Buffer.from(text)),
  cache: NO_CACHE,
  status: 200 as const,
});
const BIG = [held('A'.repeat(300_000)), held('B'.repeat(300_000))];
const HELD: Record<string, ReturnType<typeof held>> = {
  '/held': held('held body'),
  '/big/0': BIG[0],
  '/big/1': BIG[1],
};
const later = held('answered later');

/** Held paths at once, "/later" after a while, "/fault" a fault, the rest left to node:http. */
const answer: Answer = (head) => {
  if (head.target === '/later') return new Promise((done) => setTimeout(() => done(later), 50));
  if (head.target === '/fault') throw new Error('a fault in the lookup');
  return HELD[head.target] ?? null;
};

let running: { server: Server; quick: QuickResponder } | null = null;
const logged: string[] = [];

/** node:http answering "http {method} {url} {body}", with the quick responder in front. */
async function start(headersTimeout = 20_000): Promise<number> {
  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk: Buffer) => (body += chunk.toString('latin1')));
    request.on('end', () => response.end(`http ${request.method} ${request.url} ${body}`));
  });
  server.headersTimeout = headersTimeout;
  const quick = answerHeld(server, answer, (line) => logged.push(line));
  running = { server, quick };
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  return (server.address() as AddressInfo).port;
}

afterEach(async () => {
  if (!running) return;
  running.quick.close();
  running.server.closeAllConnections();
  await new Promise((done) => running!.server.close(done));
  running = null;
});

interface Exchange {
  bytes: Buffer;
  /** Whether the server closed the connection (rather than falling silent). */
  closed: boolean;
}

/**
 * Sends `parts` on one connection (a number is a pause in ms), ending the sending side after
 * the last when `end`; resolves with what came back once the server closes or is quiet for
 * `quiet` ms.
 */
function exchange(
  port: number,
  parts: (string | number)[],
  { end = false, quiet = 300, readAfter = 0 } = {},
): Promise<Exchange> {
  return new Promise((resolve, reject) => {
    const socket = connect(port, '127.0.0.1');
    const chunks: Buffer[] = [];
    let timer: NodeJS.Timeout | undefined;
    const finish = (closed: boolean) => {
      clearTimeout(timer);
      socket.destroy();
      resolve({ bytes: Buffer.concat(chunks), closed });
    };
    const rearm = () => {
      clearTimeout(timer);
      timer = setTimeout(() => finish(false), quiet);
    };
    if (readAfter) {
      socket.pause();
      setTimeout(() => socket.resume(), readAfter);
    }
    socket.on('data', (chunk: Buffer) => {
      chunks.push(chunk);
      rearm();
    });
    socket.on('close', () => finish(true));
    socket.on('error', reject);
    socket.on('connect', async () => {
      for (const part of parts) {
        if (typeof part === 'number') await new Promise((wake) => setTimeout(wake, part));
        else socket.write(part);
      }
      if (end) socket.end();
      rearm();
    });
  });
}

interface Reply {
  status: number;
  headers: Record<string, string>;
  body: string;
}

/** The replies in a stream of bytes, framed by Content-Length, chunks or the end. */
function replies(bytes: Buffer): Reply[] {
  const found: Reply[] = [];
  let at = 0;
  while (at < bytes.length) {
    const end = bytes.indexOf('\r\n\r\n', at);
    if (end < 0) throw new Error(`an unfinished head: ${bytes.toString('latin1', at)}`);
    const [status, ...lines] = bytes.toString('latin1', at, end).split('\r\n');
    const headers = Object.fromEntries(
      lines.map((line) => [
        line.split(':')[0].toLowerCase(),
        line.slice(line.indexOf(':') + 1).trim(),
      ]),
    );
    at = end + 4;
    let body = '';
    if (headers['content-length'] !== undefined) {
      body = bytes.toString('latin1', at, (at += Number(headers['content-length'])));
    } else if (headers['transfer-encoding'] === 'chunked') {
      for (;;) {
        const lineEnd = bytes.indexOf('\r\n', at);
        const size = parseInt(bytes.toString('latin1', at, lineEnd), 16);
        at = lineEnd + 2 + size + 2;
        if (size === 0) break;
        body += bytes.toString('latin1', lineEnd + 2, lineEnd + 2 + size);
      }
    } else {
      // Framed by the end of the connection.
      body = bytes.toString('latin1', at);
      at = bytes.length;
    }
    found.push({ status: Number(status.split(' ')[1]), headers, body });
  }
  return found;
}

const request = (path: string, fields = '') => `GET ${path} HTTP/1.1\r\nHost: x\r\n${fields}\r\n`;
const bodies = async (port: number, parts: (string | number)[], options = {}) =>
  replies((await exchange(port, parts, options)).bytes).map((r) => `${r.status} ${r.body}`);

describe('the quick responder', () => {
  it('answers pipelined requests in order, waiting ones included, and hands over at the first it does not take', async () => {
    const port = await start();
    const post = 'POST /form HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc';
    const all = request('/held') + request('/later') + request('/held') + post + request('/held');
    expect(await bodies(port, [all])).toEqual([
      '200 held body',
      '200 answered later',
      '200 held body',
      '200 http POST /form abc',
      // The connection is node:http's from the hand-over on.
      '200 http GET /held ',
    ]);
    // A path it does not hold goes over too, and a request split anywhere is read whole.
    const split = request('/held').split('');
    expect(await bodies(port, [request('/nothing'), request('/held')])).toEqual([
      '200 http GET /nothing ',
      '200 http GET /held ',
    ]);
    expect(await bodies(port, [...split.flatMap((c) => [c, 1]), request('/held')])).toEqual([
      '200 held body',
      '200 held body',
    ]);
  });

  it.each([
    ['a bare LF', 'GET /held HTTP/1.1\nHost: x\n\n', '400 '],
    ['a bare CR', 'GET /held HTTP/1.1\r\nHost: x\rX: y\r\n\r\n', '400 '],
    ['a folded line', request('/held', 'X: a\r\n b\r\n'), '400 '],
    ['a NUL', request('/held', 'X: a\0b\r\n'), '400 '],
    ['no Host', 'GET /held HTTP/1.1\r\n\r\n', '400 '],
    [
      'two Content-Lengths',
      request('/held', 'Content-Length: 1\r\nContent-Length: 1\r\n') + 'x',
      '400 ',
    ],
    [
      'an absolute target',
      'GET http://x/held HTTP/1.1\r\nHost: x\r\n\r\n',
      '200 http GET http://x/held ',
    ],
    ['HTTP/1.0', 'GET /held HTTP/1.0\r\nHost: x\r\n\r\n', '200 http GET /held '],
    ['Connection: close', request('/held', 'Connection: close\r\n'), '200 http GET /held '],
    ['a head over the limit', request('/held', `X: ${'a'.repeat(20_000)}\r\n`), '431 '],
  ])('leaves a head with %s to node:http', async (_, text, reply) => {
    const port = await start();
    expect(await bodies(port, [text])).toEqual([reply]);
  });

  it('never answers a request carried in the body of one it hands over', async () => {
    const port = await start();
    const inner = request('/held');
    const length = request('/held', `Content-Length: ${inner.length}\r\n`) + inner;
    const hex = inner.length.toString(16);
    const chunked =
      request('/held', 'Transfer-Encoding: chunked\r\n') + `${hex}\r\n${inner}\r\n0\r\n\r\n`;
    const both =
      request('/held', `Transfer-Encoding: chunked\r\nContent-Length: 5\r\n`) + `0\r\n\r\n${inner}`;
    expect(await bodies(port, [length])).toEqual([`200 http GET /held ${inner}`]);
    expect(await bodies(port, [chunked])).toEqual([`200 http GET /held ${inner}`]);
    expect(await bodies(port, [both])).toEqual(['400 ']);
  });

  it('answers what a client sent before it stopped sending, then closes', async () => {
    const port = await start();
    const sent = await exchange(port, [request('/held') + request('/later') + 'GET /he'], {
      end: true,
      quiet: 2000,
    });
    expect(replies(sent.bytes).map((r) => r.body)).toEqual(['held body', 'answered later']);
    expect(sent.closed).toBe(true);
  });

  it('ends only the connection whose reply failed, and says why in the log', async () => {
    const port = await start();
    const failed = await exchange(port, [request('/held') + request('/fault')], { quiet: 2000 });
    expect([replies(failed.bytes).length, failed.closed]).toEqual([1, true]);
    expect(logged.at(-1)).toContain('a fault in the lookup');
    expect(await bodies(port, [request('/held')])).toEqual(['200 held body']);
  });

  it('drops a client whose head does not come in time', async () => {
    const port = await start(1000);
    const began = performance.now();
    const sent = await exchange(port, [request('/held') + 'GET /held HTTP/1.1\r\nHo'], {
      quiet: 5000,
    });
    expect(replies(sent.bytes).map((r) => r.body)).toEqual(['held body']);
    expect(sent.closed).toBe(true);
    expect(performance.now() - began).toBeLessThan(4000);
  });

  it('keeps the order of large replies to a client that reads them late', async () => {
    const port = await start();
    const paths = Array.from({ length: 24 }, (_, i) => `/big/${i % 2}`);
    const sent = await exchange(port, [paths.map((p) => request(p)).join('')], {
      readAfter: 300,
      quiet: 1000,
    });
    const kinds = replies(sent.bytes).map((r) => `${r.status} ${r.body[0]}×${r.body.length}`);
    expect(kinds).toEqual(paths.map((_, i) => `200 ${'AB'[i % 2]}×300000`));
  });
});
