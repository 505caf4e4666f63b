// The request heads the quick responder answers itself: GET or HEAD over HTTP/1.1 of an
// origin-form target, strictly formed, with no body and nothing in the head that asks for more
// than a held body. Everything else is "other" and goes to node:http, which reads it from its
// first byte, so the two never disagree on where a request ends.

/** node:http's own limit on a request head. */
export const HEAD_LIMIT = 16 * 1024;
const FIELD_LIMIT = 100;

export interface RequestHead {
  method: 'GET' | 'HEAD';
  target: string;
  acceptEncoding: string;
  ifNoneMatch: string | undefined;
  /** Bytes of the head, its blank line included. */
  length: number;
}

/** `more`: sound so far but not whole; `other`: not one for the quick responder. */
export type HeadReading = RequestHead | 'more' | 'other';

const BLANK_LINE = Buffer.from('\r\n\r\n');
const CR = 0x0d;
const LF = 0x0a;
const SLASH = 0x2f;
const VERSION = Buffer.from(' HTTP/1.1');
const GET = Buffer.from('GET ');
const HEAD = Buffer.from('HEAD ');
/** A byte no head of ours holds, a CR not followed by LF, or an LF without its CR. */
const UNSOUND = /[^\t\r\n\x20-\x7e]|\r(?!\n|$)|(?<!\r)\n/g;
const METHODS = ['GET ', 'HEAD '];

const byteSet = (test: (byte: number) => boolean) =>
  Uint8Array.from({ length: 256 }, (_, byte) => (test(byte) ? 1 : 0));
const TOKEN = byteSet((b) => /[!#$%&'*+.^_`|~0-9A-Za-z-]/.test(String.fromCharCode(b)));
/** Tab and printable ASCII: no CR, LF, NUL or bytes above 127. */
const VALUE = byteSet((b) => b === 0x09 || (b >= 0x20 && b < 0x7f));
const TARGET = byteSet((b) => b > 0x20 && b < 0x7f);
const BLANK = byteSet((b) => b === 0x09 || b === 0x20);

/** The fields the responder reads, and those it must leave to node:http. */
const HOST = 0;
const ACCEPT_ENCODING = 1;
const IF_NONE_MATCH = 2;
const CONNECTION = 3;
/** A body, an upgrade or an expectation: node:http reads and answers those. */
const NOT_OURS = 4;
type Field = number;
const FIELDS: [string, Field][] = [
  ['host', HOST],
  ['accept-encoding', ACCEPT_ENCODING],
  ['if-none-match', IF_NONE_MATCH],
  ['connection', CONNECTION],
  ['content-length', NOT_OURS],
  ['transfer-encoding', NOT_OURS],
  ['expect', NOT_OURS],
  ['upgrade', NOT_OURS],
];
/** The field names by their length: no two of them are as long. */
const BY_LENGTH: ({ bytes: Buffer; field: Field } | undefined)[] = [];
for (const [name, field] of FIELDS) BY_LENGTH[name.length] = { bytes: Buffer.from(name), field };
const KEEP_ALIVE = Buffer.from('keep-alive');

/** Whether `word` stands in `bytes` at `at`, byte for byte. */
function holds(bytes: Buffer, at: number, word: Buffer): boolean {
  for (let i = 0; i < word.length; i++) if (bytes[at + i] !== word[i]) return false;
  return true;
}

/** Whether bytes[at, at + lower.length) spell `lower`, letters in either case. */
function spells(bytes: Buffer, at: number, lower: Buffer): boolean {
  for (let i = 0; i < lower.length; i++) if ((bytes[at + i] | 0x20) !== lower[i]) return false;
  return true;
}

function fieldOf(bytes: Buffer, start: number, end: number): Field | null {
  const name = BY_LENGTH[end - start];
  return name && spells(bytes, start, name.bytes) ? name.field : null;
}

/**
 * Reads the head starting at `from` in `bytes`. `checked` says how far an earlier reading of the
 * same head found it sound, so a head arriving a byte at a time is looked at once, not again
 * with every byte.
 */
export function readHead(bytes: Buffer, from = 0, checked = from): HeadReading {
  const end = bytes.indexOf(BLANK_LINE, Math.max(from, checked - 3));
  if (end < 0) return partial(bytes, from, checked);
  const length = end + BLANK_LINE.length - from;
  if (length > HEAD_LIMIT) return 'other';
  const isHead = bytes[from] === HEAD[0];
  const method = isHead ? HEAD : GET;
  if (!holds(bytes, from, method)) return 'other';
  let at = from + method.length;
  if (bytes[at] !== SLASH) return 'other';
  const targetStart = at;
  while (TARGET[bytes[at]]) at++;
  const target = bytes.toString('latin1', targetStart, at);
  if (!holds(bytes, at, VERSION)) return 'other';
  at += VERSION.length;
  let fields = 0;
  let hosts = 0;
  let acceptEncoding = '';
  let ifNoneMatch: string | undefined;
  let seen = 0;
  // Each turn: the CRLF ending the line before, then one field "name:value".
  while (at < end) {
    if (bytes[at] !== CR || bytes[at + 1] !== LF || ++fields > FIELD_LIMIT) return 'other';
    const nameStart = (at += 2);
    while (TOKEN[bytes[at]]) at++;
    if (at === nameStart || bytes[at] !== 0x3a) return 'other';
    const field = fieldOf(bytes, nameStart, at);
    let valueStart = ++at;
    while (VALUE[bytes[at]]) at++;
    if (field === null) continue;
    if (field === NOT_OURS) return 'other';
    if (field === HOST) {
      hosts += 1;
      continue;
    }
    // The other fields we read may each come once.
    if (seen & (1 << field)) return 'other';
    seen |= 1 << field;
    let valueEnd = at;
    while (valueStart < valueEnd && BLANK[bytes[valueStart]]) valueStart++;
    while (valueEnd > valueStart && BLANK[bytes[valueEnd - 1]]) valueEnd--;
    if (field === CONNECTION) {
      // "close" and any hop-by-hop wish are node:http's to honour.
      if (valueEnd - valueStart !== KEEP_ALIVE.length) return 'other';
      if (!spells(bytes, valueStart, KEEP_ALIVE)) return 'other';
    } else if (field === ACCEPT_ENCODING) {
      acceptEncoding = bytes.toString('latin1', valueStart, valueEnd);
    } else {
      ifNoneMatch = bytes.toString('latin1', valueStart, valueEnd);
    }
  }
  // The line before the blank one ended exactly where the blank line begins.
  if (at !== end || hosts !== 1) return 'other';
  return { method: isHead ? 'HEAD' : 'GET', target, acceptEncoding, ifNoneMatch, length };
}

/** A head not yet whole: `more` while it may still become one of ours. */
function partial(bytes: Buffer, from: number, checked: number): 'more' | 'other' {
  if (bytes.length - from >= HEAD_LIMIT) return 'other';
  const opening = bytes.toString('latin1', from, Math.min(bytes.length, from + 5));
  if (!METHODS.some((word) => opening.startsWith(word) || word.startsWith(opening))) {
    return 'other';
  }
  // The last byte looked at is looked at again (a CR then had nothing after it), with the one
  // before it for context.
  const start = Math.max(from, checked - 2);
  UNSOUND.lastIndex = start > from ? 1 : 0;
  return UNSOUND.test(bytes.toString('latin1', start)) ? 'other' : 'more';
}
