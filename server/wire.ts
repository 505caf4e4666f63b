// Held bodies as the bytes that go out: status line, headers and body made once per status,
// coding and caching rule, so that answering is one socket write. Only the Date header changes,
// written into the bytes again when a second has passed since they last went out.
import { STATUS_CODES } from 'node:http';
import type { Socket } from 'node:net';
import {
  codingFor,
  keptPerRule,
  preparedHeaders,
  tagMatches,
  type Coding,
  type Prepared,
} from './responses.ts';

/** Bodies up to this size share one buffer with their head; larger ones are written beside it. */
const JOINED_BODY_BYTES = 64 * 1024;
const DATE = 'Date: ';
/** How long a connection may stay idle between requests, as node:http's default. */
export const KEEP_ALIVE_SECONDS = 5;
const DATE_LENGTH = new Date(0).toUTCString().length;

/** The current second and its Date header value, kept by whoever owns the clock. */
export interface Clock {
  second: number;
  date: string;
}

export function clockNow(): Clock {
  const now = Date.now();
  return { second: Math.floor(now / 1000), date: new Date(now).toUTCString() };
}

interface Wire {
  /** The head, followed by the body when it is small. */
  bytes: Buffer;
  headLength: number;
  /** A large body, written after the head. */
  body: Buffer | null;
  dateAt: number;
  stamped: number;
}

function makeWire(body: Prepared, cache: string, status: number, coding: Coding | null): Wire {
  const pairs = preparedHeaders(body, cache, status, coding, {});
  let head = `HTTP/1.1 ${status} ${STATUS_CODES[status]}\r\n`;
  for (let i = 0; i < pairs.length; i += 2) head += `${pairs[i]}: ${pairs[i + 1]}\r\n`;
  head += `Connection: keep-alive\r\nKeep-Alive: timeout=${KEEP_ALIVE_SECONDS}\r\n`;
  const dateAt = Buffer.byteLength(head) + DATE.length;
  head += `${DATE}${' '.repeat(DATE_LENGTH)}\r\n\r\n`;
  const headBytes = Buffer.from(head, 'latin1');
  const data = status === 304 ? null : coding ? body[coding]! : body.raw;
  const joined = data !== null && data.length <= JOINED_BODY_BYTES;
  return {
    bytes: joined ? Buffer.concat([headBytes, data]) : headBytes,
    headLength: headBytes.length,
    body: joined ? null : data,
    dateAt,
    stamped: -1,
  };
}

/** Per body, caching rule, status and coding, the bytes made once. */
const wireFor = keptPerRule(makeWire);

export interface HeldRequest {
  method: 'GET' | 'HEAD';
  acceptEncoding: string;
  ifNoneMatch: string | undefined;
}

/**
 * Writes the reply of `body` (a 304 when the request holds its tag); false when the socket asks
 * the writer to wait for it to drain.
 */
export function writeHeld(
  socket: Socket,
  request: HeldRequest,
  reply: { body: Prepared; cache: string; status: 200 | 404 },
  clock: Clock,
): boolean {
  const { body, cache } = reply;
  const unchanged =
    reply.status === 200 &&
    request.ifNoneMatch !== undefined &&
    tagMatches(request.ifNoneMatch, body.etag);
  const status = unchanged ? 304 : reply.status;
  const coding = unchanged ? null : codingFor(request.acceptEncoding, body);
  const wire = wireFor(body, cache, status, coding);
  if (wire.stamped !== clock.second) {
    wire.bytes.write(clock.date, wire.dateAt, 'latin1');
    wire.stamped = clock.second;
  }
  if (request.method === 'HEAD') return socket.write(wire.bytes.subarray(0, wire.headLength));
  if (!wire.body) return socket.write(wire.bytes);
  socket.cork();
  socket.write(wire.bytes);
  const flowing = socket.write(wire.body);
  socket.uncork();
  return flowing;
}
