// Which held documents the shared object store keeps: one record per document, keyed by its
// content, and a small index of when each was written and how large it is, so a write decides
// what to remove without reading any other record's value.

/** A held record as the index knows it: when it was last written and its text's length. */
export interface HeldEntry {
  at: number;
  size: number;
}
export type HeldIndex = Record<string, HeldEntry>;

/** The index's own key in the store; no document's key can be it. */
export const INDEX_KEY = 'index';
/** Records older than this, at the moment of a write, are swept by that write. */
export const RECORD_LIFETIME_MS = 86_400_000;
/** At most this many documents are held, the one written included. */
export const MAX_HELD_RECORDS = 24;
/** At most this many characters of document text are held, unless the newest alone is more. */
export const MAX_HELD_SIZE = 200_000_000;

/** Exactly one day old survives; older is swept. */
export function isExpiredAt(at: number, now: number): boolean {
  return now - at > RECORD_LIFETIME_MS;
}

/** The index as stored, with anything that is not a sound entry left out. */
export function readIndex(value: unknown): HeldIndex {
  const index: HeldIndex = {};
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return index;
  for (const [key, entry] of Object.entries(value as Record<string, unknown>)) {
    const { at, size } = (entry ?? {}) as Partial<HeldEntry>;
    if (Number.isFinite(at) && Number.isFinite(size) && (size as number) >= 0) {
      index[key] = { at: at as number, size: size as number };
    }
  }
  return index;
}

/**
 * A record the index does not know (written by an earlier page, keyed "{ms}-{random}"): dated
 * by its key, of unknown size.
 */
function unindexed(key: string): HeldEntry {
  const written = /^(\d{1,15})-/.exec(key);
  return { at: written ? Number(written[1]) : 0, size: 0 };
}

export interface WritePlan {
  index: HeldIndex;
  remove: string[];
}

/**
 * What writing `key` at `now` keeps and removes, given the keys in the store and its index:
 * expired records go, then the oldest until the count and the total size fit.
 */
export function planWrite(
  keys: readonly string[],
  stored: HeldIndex,
  key: string,
  entry: HeldEntry,
  now: number,
): WritePlan {
  const others = keys
    .filter((k) => k !== INDEX_KEY && k !== key)
    .map((k) => [k, Object.hasOwn(stored, k) ? stored[k]! : unindexed(k)] as const)
    .sort((a, b) => b[1].at - a[1].at);
  const index: HeldIndex = { [key]: entry };
  const remove: string[] = [];
  let count = 1;
  let size = entry.size;
  for (const [k, e] of others) {
    const fits =
      !isExpiredAt(e.at, now) && count < MAX_HELD_RECORDS && size + e.size <= MAX_HELD_SIZE;
    if (fits) {
      index[k] = e;
      count += 1;
      size += e.size;
    } else {
      remove.push(k);
    }
  }
  return { index, remove };
}

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));

/** A 53-bit hash of the text, where the platform's digest is not offered (a page over http). */
function quickHash(text: string): string {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return (4294967296 * (2097151 & h2) + (h1 >>> 0)).toString(16);
}

/** The record key of a document text: the same text always has the same key. */
export async function contentKey(text: string): Promise<string> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) return `doc-${text.length}-${quickHash(text)}`;
  const digest = new Uint8Array(await subtle.digest('SHA-256', new TextEncoder().encode(text)));
  return `doc-${Array.from(digest, (b) => HEX[b]).join('')}`;
}
