// Bodies as they go out: content types, compression chosen by the request, validators.
import { createHash } from 'node:crypto';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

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
export const IMMUTABLE = 'public, max-age=31536000, immutable';

/** A body ready to send, with its compressed forms made once. */
export interface Prepared {
  type: string;
  etag: string;
  raw: Buffer;
  br: Buffer | null;
  gzip: Buffer | null;
}

export function extensionOf(path: string): string {
  const base = path.slice(path.lastIndexOf('/') + 1);
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(dot).toLowerCase() : '';
}

export function contentTypeOf(path: string): string {
  return TYPES[extensionOf(path)] ?? 'application/octet-stream';
}

export function prepare(path: string, raw: Buffer): Prepared {
  const ext = extensionOf(path);
  const etag = `"${createHash('sha256').update(raw).digest('base64url').slice(0, 22)}"`;
  const squeeze = COMPRESSIBLE.has(ext) && raw.length > 512;
  return {
    type: contentTypeOf(path),
    etag,
    raw,
    br: squeeze
      ? brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 9 } })
      : null,
    gzip: squeeze ? gzipSync(raw, { level: 9 }) : null,
  };
}

function accepts(request: IncomingMessage, coding: string): boolean {
  const header = String(request.headers['accept-encoding'] ?? '');
  return header
    .split(',')
    .map((part) => part.trim().split(';'))
    .some(
      ([name, ...params]) =>
        name.trim() === coding && !params.some((p) => /^\s*q=0(\.0*)?\s*$/.test(p)),
    );
}

export function sendPrepared(
  request: IncomingMessage,
  response: ServerResponse,
  body: Prepared,
  cache: string,
  status = 200,
  extra: Record<string, string> = {},
): void {
  const headers: Record<string, string> = {
    'Content-Type': body.type,
    'Cache-Control': cache,
    ETag: body.etag,
    'X-Content-Type-Options': 'nosniff',
    ...extra,
  };
  if (body.type.startsWith('text/html'))
    headers['Content-Security-Policy'] = CONTENT_SECURITY_POLICY;
  if (body.br || body.gzip) headers.Vary = 'Accept-Encoding';
  if (status === 200 && request.headers['if-none-match'] === body.etag) {
    response.writeHead(304, headers).end();
    return;
  }
  let data = body.raw;
  if (body.br && accepts(request, 'br')) {
    data = body.br;
    headers['Content-Encoding'] = 'br';
  } else if (body.gzip && accepts(request, 'gzip')) {
    data = body.gzip;
    headers['Content-Encoding'] = 'gzip';
  }
  headers['Content-Length'] = String(data.length);
  response.writeHead(status, headers);
  response.end(request.method === 'HEAD' ? undefined : data);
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
