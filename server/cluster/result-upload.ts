// A worker hands a finished measurement to the web server: one streamed POST with the workers'
// token and its engine version. A web server that is down or restarting is tried again for a
// while, so a job that finishes across a restart is still taken in.
import { request as httpRequest, type IncomingMessage } from 'node:http';
import { request as httpsRequest } from 'node:https';
import { Readable } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { ENGINE_HEADER } from './names.ts';
import { packResult } from './result-transfer.ts';

export const NOT_TAKEN = 'The site would not take the measurement.';

/** The web server answered and said no: trying again would not help. */
class NotTaken extends Error {
  constructor() {
    super(NOT_TAKEN);
  }
}
const RETRY_FOR_MS = 120_000;
const ANSWER_BYTES = 64 * 1024;

export interface Uploader {
  serverUrl: string;
  token: string;
  engine: string;
  log: (line: string) => void;
}

/** Calls the web server; resolves with the status and JSON body, rejects only when unreachable. */
export function callServer(
  to: Uploader,
  method: 'GET' | 'POST',
  path: string,
  body?: AsyncIterable<Buffer>,
  signal?: AbortSignal,
): Promise<{ status: number; answer: Record<string, unknown> }> {
  const url = new URL(path, `${to.serverUrl}/`);
  const send = url.protocol === 'https:' ? httpsRequest : httpRequest;
  return new Promise((resolve, reject) => {
    const request = send(url, {
      method,
      signal,
      headers: {
        authorization: `Bearer ${to.token}`,
        [ENGINE_HEADER]: to.engine,
        'content-type': 'application/octet-stream',
      },
    });
    request.once('error', reject);
    request.once('response', (response: IncomingMessage) => {
      const chunks: Buffer[] = [];
      let size = 0;
      response.on('data', (chunk: Buffer) => {
        size += chunk.length;
        if (size <= ANSWER_BYTES) chunks.push(chunk);
      });
      response.once('error', reject);
      response.once('end', () => {
        let answer: Record<string, unknown> = {};
        try {
          answer = JSON.parse(Buffer.concat(chunks).toString('utf8')) as Record<string, unknown>;
        } catch {
          // a non-JSON answer reads as an empty one
        }
        resolve({ status: response.statusCode ?? 0, answer });
      });
    });
    if (body) pipeline(Readable.from(body), request).catch(reject);
    else request.end();
  });
}

const pause = (ms: number, signal: AbortSignal) =>
  new Promise<void>((done) => {
    const timer = setTimeout(done, ms);
    signal.addEventListener('abort', () => (clearTimeout(timer), done()), { once: true });
  });

export async function uploadResult(
  to: Uploader,
  id: string,
  folder: string,
  signal: AbortSignal,
): Promise<{ title: string; slug: string }> {
  const until = Date.now() + RETRY_FOR_MS;
  for (let wait = 500; ; wait = Math.min(wait * 2, 8000)) {
    signal.throwIfAborted();
    try {
      const path = `/api/worker/results/${encodeURIComponent(id)}`;
      const { status, answer } = await callServer(to, 'POST', path, packResult(folder), signal);
      if (status === 200 && typeof answer.title === 'string' && typeof answer.slug === 'string') {
        return { title: answer.title, slug: answer.slug };
      }
      to.log(`worker: the site answered ${status} to ${id}: ${String(answer.error ?? '')}`);
      throw new NotTaken();
    } catch (error) {
      signal.throwIfAborted();
      if (error instanceof NotTaken) throw error;
      if (Date.now() > until) {
        to.log(`worker: could not reach the site for ${id}: ${String(error)}`);
        throw new NotTaken();
      }
      await pause(wait, signal);
    }
  }
}
