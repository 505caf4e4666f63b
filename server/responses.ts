// Bodies as they go out: content types, compression chosen by the request, validators.
import { createHash } from 'node:crypto';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { constants as fsConstants } from 'node:fs';
import { open } from 'node:fs/promises';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
  '.minisig': 'text/plain; charset=utf-8',
  '.gz': 'application/gzip',
  '.deb': 'application/vnd.debian.binary-package',
};
const COMPRESSIBLE = new Set(['.html', '.js', '.css', '.json', '.svg', '.txt']);

export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; connect-src 'self'; script-src 'self'; " +
  "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
  "font-src 'self' data:; media-src 'self' blob:";

export const NO_CACHE = 'no-cache';

/** Files are opened by the real path found when they were checked; a link put there since fails. */
export const READ_NO_LINK = fsConstants.O_RDONLY | fsConstants.O_NOFOLLOW;
export const IMMUTABLE = 'public, max-age=31536000, immutable';

/** A body ready to send; its compressed forms are made once, in the background (compressor.ts). */
export interface Prepared {
  type: string;
  etag: string;
  raw: Buffer;
  /** Worth compressing: text of some size. Its replies vary by Accept-Encoding from the start. */
  compressible: boolean;
  br: Buffer | null;
  gzip: Buffer | null;
}

/** A file too large to hold in memory, sent from disk as it is. */
export interface OnDisk {
  type: string;
  etag: string;
  path: string;
  size: number;
}

export function extensionOf(path: string): string {
  const base = path.slice(path.lastIndexOf('/') + 1);
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(dot).toLowerCase() : '';
}

export function contentTypeOf(path: string): string {
  return TYPES[extensionOf(path)] ?? 'application/octet-stream';
}

export function contentTag(raw: Buffer): string {
  return `"${createHash('sha256').update(raw).digest('base64url').slice(0, 22)}"`;
}

/** The body of `raw` as served under `path`; `etag` when its tag is known already. */
export function prepare(path: string, raw: Buffer, etag = contentTag(raw)): Prepared {
  return {
    type: contentTypeOf(path),
    etag,
    raw,
    compressible: COMPRESSIBLE.has(extensionOf(path)) && raw.length > 512,
    br: null,
    gzip: null,
  };
}

/**
 * Whether If-None-Match names this tag: a list of tags compared weakly, or "*".
 */
export function tagMatches(header: string | string[] | undefined, etag: string): boolean {
  if (header === undefined) return false;
  const text = Array.isArray(header) ? header.join(',') : header;
  if (text.trim() === '*') return true;
  const opaque = etag.replace(/^W\//, '');
  return (text.match(/(?:W\/)?"[^"]*"/g) ?? []).some((tag) => tag.replace(/^W\//, '') === opaque);
}

export type Coding = 'br' | 'gzip';

/** The codings an Accept-Encoding header takes; kept per header text, as browsers send few. */
const acceptedByHeader = new Map<string, Set<string>>();

function acceptedCodings(header: string): Set<string> {
  let codings = acceptedByHeader.get(header);
  if (!codings) {
    codings = new Set(
      header
        .split(',')
        .map((part) => part.trim().split(';'))
        .filter(([, ...params]) => !params.some((p) => /^\s*q=0(\.0*)?\s*$/.test(p)))
        .map(([name]) => name.trim()),
    );
    if (acceptedByHeader.size >= 256) acceptedByHeader.clear();
    acceptedByHeader.set(header, codings);
  }
  return codings;
}

/** The coding to send `body` in for this Accept-Encoding header, or null for none. */
export function codingFor(acceptEncoding: string, body: Prepared): Coding | null {
  if (!body.br && !body.gzip) return null;
  const codings = acceptedCodings(acceptEncoding);
  if (body.br && codings.has('br')) return 'br';
  if (body.gzip && codings.has('gzip')) return 'gzip';
  return null;
}

const STATUSES = [200, 304, 404];

/**
 * `make` kept per body, caching rule, status and coding: what a held body is sent with is the
 * same every time for those four. Other statuses are made each time.
 */
export function keptPerRule<T>(
  make: (body: Prepared, cache: string, status: number, coding: Coding | null) => T,
): (body: Prepared, cache: string, status: number, coding: Coding | null) => T {
  const kept = new WeakMap<Prepared, Map<string, T[]>>();
  return (body, cache, status, coding) => {
    const row = STATUSES.indexOf(status);
    if (row < 0) return make(body, cache, status, coding);
    let byCache = kept.get(body);
    if (!byCache) kept.set(body, (byCache = new Map()));
    let set = byCache.get(cache);
    if (!set) byCache.set(cache, (set = []));
    const at = row * 3 + (coding === 'br' ? 1 : coding === 'gzip' ? 2 : 0);
    return (set[at] ??= make(body, cache, status, coding));
  };
}

const keptHeaders = keptPerRule((body, cache, status, coding) =>
  headersFor(body, cache, status, coding, {}),
);

/** The headers `body` is sent with, as a flat list of names and values. */
export function preparedHeaders(
  body: Prepared,
  cache: string,
  status: number,
  coding: Coding | null,
  extra: Record<string, string>,
): string[] {
  // Extra headers are rare (one download): those are made each time.
  if (Object.keys(extra).length) return headersFor(body, cache, status, coding, extra);
  return keptHeaders(body, cache, status, coding);
}

function headersFor(
  body: Prepared,
  cache: string,
  status: number,
  coding: Coding | null,
  extra: Record<string, string>,
): string[] {
  const headers = bodyHeaders(body, cache, extra);
  if (body.compressible) headers.Vary = 'Accept-Encoding';
  if (status !== 304) {
    const data = coding ? body[coding]! : body.raw;
    if (coding) headers['Content-Encoding'] = coding;
    headers['Content-Length'] = String(data.length);
  }
  return Object.entries(headers).flat();
}

export function sendPrepared(
  request: IncomingMessage,
  response: ServerResponse,
  body: Prepared,
  cache: string,
  status = 200,
  extra: Record<string, string> = {},
): void {
  const tags = request.headers['if-none-match'];
  if (status === 200 && tags !== undefined && tagMatches(tags, body.etag)) {
    response.writeHead(304, preparedHeaders(body, cache, 304, null, extra)).end();
    return;
  }
  const coding = codingFor(String(request.headers['accept-encoding'] ?? ''), body);
  response.writeHead(status, preparedHeaders(body, cache, status, coding, extra));
  response.end(request.method === 'HEAD' ? undefined : coding ? body[coding]! : body.raw);
}

/** Sends a large file from disk as it is, streamed, so memory holds only what is under way. */
export async function sendOnDisk(
  request: IncomingMessage,
  response: ServerResponse,
  file: OnDisk,
  cache: string,
  extra: Record<string, string> = {},
): Promise<void> {
  const headers = bodyHeaders(file, cache, extra);
  if (notModified(request, response, 200, headers)) return;
  const handle = await open(file.path, READ_NO_LINK).catch(() => null);
  if (!handle) return sendText(response, 404, 'Not found');
  headers['Content-Length'] = String(file.size);
  response.writeHead(200, headers);
  if (request.method === 'HEAD') return void (await handle.close(), response.end());
  const stream = handle.createReadStream();
  // A file cut short under us ends the connection rather than promising bytes it lacks.
  stream.once('error', () => response.destroy());
  response.once('close', () => stream.destroy());
  stream.pipe(response);
}

function bodyHeaders(
  body: { type: string; etag: string },
  cache: string,
  extra: Record<string, string>,
): Record<string, string> {
  const headers: Record<string, string> = {
    'Content-Type': body.type,
    'Cache-Control': cache,
    ETag: body.etag,
    'X-Content-Type-Options': 'nosniff',
    ...extra,
  };
  if (body.type.startsWith('text/html'))
    headers['Content-Security-Policy'] = CONTENT_SECURITY_POLICY;
  return headers;
}

function notModified(
  request: IncomingMessage,
  response: ServerResponse,
  status: number,
  headers: Record<string, string>,
): boolean {
  if (status !== 200 || !tagMatches(request.headers['if-none-match'], headers.ETag)) return false;
  response.writeHead(304, headers).end();
  return true;
}

export function sendJson(response: ServerResponse, status: number, value: unknown): void {
  const body = JSON.stringify(value);
  response
    .writeHead(status, {
      'Content-Type': 'application/json; charset=utf-8',
      'Cache-Control': 'no-store',
      'Content-Length': String(Buffer.byteLength(body)),
      'X-Content-Type-Options': 'nosniff',
    })
    .end(body);
}

export function sendText(response: ServerResponse, status: number, text: string): void {
  response
    .writeHead(status, {
      'Content-Type': 'text/plain; charset=utf-8',
      'Cache-Control': 'no-store',
      'X-Content-Type-Options': 'nosniff',
    })
    .end(text);
}
