// Files of the built site and of the data folder, read once and kept prepared (tagged, then
// compressed in the background) until they change on disk. Paths never leave their folder,
// not even through a link; files too large to hold are sent from disk as they are.
import { createHash } from 'node:crypto';
import type { Stats } from 'node:fs';
import { open, readdir, readFile, realpath, stat } from 'node:fs/promises';
import { join, normalize, sep } from 'node:path';
import type { Compressor } from './compressor.ts';
import { contentTypeOf, prepare, READ_NO_LINK, type OnDisk, type Prepared } from './responses.ts';

/** Memory the held files may take, their compressed forms included. */
const CACHE_BYTES = 256 * 1024 * 1024;
/** Larger files are streamed from disk on every request. */
const HELD_FILE_BYTES = 16 * 1024 * 1024;

interface Cached {
  key: string;
  body: Prepared;
}

/** The file `relative` names inside `root`, or null when the name would leave it. */
export function inside(root: string, relative: string): string | null {
  if (relative.includes('\0')) return null;
  const full = normalize(join(root, relative));
  return full.startsWith(normalize(root + sep)) ? full : null;
}

/** A file to serve: `name` inside `root`, which must lie under `within` once links are resolved. */
export interface Place {
  root: string;
  /** A folder under `root` (e.g. "{slug}/code") that links may not leave; "" for root itself. */
  within: string;
  name: string;
}

/**
 * The real path and details of the regular file a place names, or null when it is missing,
 * not a regular file, or resolves (through a link anywhere on its way) outside its folder.
 */
export async function confined(
  place: Place,
): Promise<{ path: string; size: number; key: string } | null> {
  const lexical = inside(join(place.root, place.within), place.name);
  if (!lexical) return null;
  try {
    const realRoot = await realpath(place.root);
    const real = await realpath(lexical);
    const folder = normalize(join(realRoot, place.within) + sep);
    if (!real.startsWith(folder)) return null;
    const info = await stat(real);
    if (!info.isFile()) return null;
    return { path: real, size: info.size, key: fileKey(info) };
  } catch {
    return null;
  }
}

/** Which file, in which version: the same key is the same file with the same content. */
const fileKey = (info: Stats) => `${info.dev}:${info.ino}:${info.mtimeMs}:${info.size}`;

/** How long a checked place is taken as it was, without looking at the disk again. */
const CHECK_VALID_MS = 1000;

interface Checked {
  path: string;
  size: number;
  key: string;
  at: number;
}

/**
 * Places checked already, by path. For a second after a check the file is taken as it was (a
 * change on disk shows within that second; a link put in meanwhile is not followed, as the
 * file found then is what is sent); after it, one stat of the path that still finds the very
 * same file (device, inode, time and size) needs no second walk along its links.
 */
class CheckedPlaces {
  private readonly checked = new Map<string, Checked>();

  /** The place as checked within the last second, or undefined. */
  recent(place: Place): Checked | undefined {
    const lexical = inside(join(place.root, place.within), place.name);
    const seen = lexical ? this.checked.get(lexical) : undefined;
    return seen && Date.now() - seen.at < CHECK_VALID_MS ? seen : undefined;
  }

  async find(place: Place): Promise<Omit<Checked, 'at'> | null> {
    const lexical = inside(join(place.root, place.within), place.name);
    if (!lexical) return null;
    const seen = this.checked.get(lexical);
    const now = Date.now();
    if (seen && now - seen.at < CHECK_VALID_MS) return seen;
    if (seen) {
      const info = await stat(lexical).catch(() => null);
      if (info && fileKey(info) === seen.key) return Object.assign(seen, { at: now });
    }
    const file = await confined(place);
    if (this.checked.size >= 10_000) this.checked.clear();
    if (file) this.checked.set(lexical, { ...file, at: now });
    else this.checked.delete(lexical);
    return file;
  }
}

/** Reads a file in chunks, hashing as it goes, so no step holds the event loop for long. */
async function readTagged(path: string): Promise<{ raw: Buffer; etag: string }> {
  const hash = createHash('sha256');
  const chunks: Buffer[] = [];
  const handle = await open(path, READ_NO_LINK);
  for await (const chunk of handle.createReadStream() as AsyncIterable<Buffer>) {
    hash.update(chunk);
    chunks.push(chunk);
  }
  return { raw: Buffer.concat(chunks), etag: `"${hash.digest('base64url').slice(0, 22)}"` };
}

const heldBytes = (body: Prepared) =>
  body.raw.length + (body.br?.length ?? 0) + (body.gzip?.length ?? 0);

/** Files held in memory, the least recently served evicted first while over the budget. */
export class FileCache {
  // A Map keeps insertion order: re-inserting on every hit makes its first entry the oldest.
  private readonly entries = new Map<string, Cached>();
  private readonly places = new CheckedPlaces();

  constructor(
    private readonly compressor: Compressor,
    private readonly budget = CACHE_BYTES,
    private readonly heldLimit = HELD_FILE_BYTES,
  ) {}

  /**
   * The held body of a place checked within the last second, found without the disk, and
   * when that check lapses.
   */
  peek(place: Place): { body: Prepared; until: number } | undefined {
    const file = this.places.recent(place);
    const body = file && this.heldBody(file);
    return body ? { body, until: file.at + CHECK_VALID_MS } : undefined;
  }

  /** The file ready to send, or null when the place names no file it may serve. */
  async get(place: Place): Promise<Prepared | OnDisk | null> {
    const file = await this.places.find(place);
    if (!file) return null;
    if (file.size > this.heldLimit) {
      const etag = `"${createHash('sha256').update(file.key).digest('base64url').slice(0, 22)}"`;
      return { type: contentTypeOf(file.path), etag, path: file.path, size: file.size };
    }
    const hit = this.heldBody(file);
    if (hit) return hit;
    let read;
    try {
      read = await readTagged(file.path);
    } catch {
      return null;
    }
    const entry = { key: file.key, body: prepare(file.path, read.raw, read.etag) };
    this.entries.delete(file.path);
    this.entries.set(file.path, entry);
    this.evict();
    this.compressor.add(entry.body, () => this.entries.get(file.path) === entry, true);
    return entry.body;
  }

  /** The body held for this version of the file, now the most recently served. */
  private heldBody(file: { path: string; key: string }): Prepared | undefined {
    const hit = this.entries.get(file.path);
    if (hit?.key !== file.key) return undefined;
    this.entries.delete(file.path);
    this.entries.set(file.path, hit);
    return hit.body;
  }

  /** Bytes held now, compressed forms included. */
  held(): number {
    let bytes = 0;
    for (const { body } of this.entries.values()) bytes += heldBytes(body);
    return bytes;
  }

  private evict(): void {
    let bytes = this.held();
    for (const [path, { body }] of this.entries) {
      if (bytes <= this.budget) break;
      this.entries.delete(path);
      bytes -= heldBytes(body);
    }
  }
}

/** Assets the pages name, served under names that carry their content's hash. */
const PAGE_ASSETS = ['/assets/tessaly.js', '/assets/theme.js', '/assets/tessaly.css'];
const FONTS_CSS = '/fonts/fonts.css';
const HASHED_NAME = /^(.*)\.([0-9a-f]{12})(\.[a-z0-9]+)$/;

export function hashedName(path: string, bytes: Uint8Array): string {
  const dot = path.lastIndexOf('.');
  const hash = createHash('sha256').update(bytes).digest('hex').slice(0, 12);
  return `${path.slice(0, dot)}.${hash}${path.slice(dot)}`;
}

/** The plain name of a hashed one ("/assets/tessaly.0123456789ab.js" → "/assets/tessaly.js"). */
export function unhashed(path: string): string | null {
  const m = HASHED_NAME.exec(path);
  return m ? `${m[1]}${m[3]}` : null;
}

/**
 * The pages' script, style sheets, font sheet and fonts under hashed names, held prepared in
 * memory: the font sheet names the fonts by their hashed names, so a page load asks for none
 * of them again once it has them.
 */
export class HashedAssets {
  /** Hashed name by plain name, for the names the pages carry. */
  readonly names = new Map<string, string>();
  private readonly bodies = new Map<string, Prepared>();

  private constructor(
    private readonly compressor: Compressor,
    private readonly previous: HashedAssets | null,
  ) {}

  /** Reads them anew; a body the `previous` set holds unchanged is kept with its compressed forms. */
  static async load(
    siteDir: string,
    compressor: Compressor,
    previous: HashedAssets | null = null,
  ): Promise<HashedAssets> {
    const assets = new HashedAssets(compressor, previous);
    const read = (path: string) => readFile(join(siteDir, path)).catch(() => null);
    const fontNames = new Map<string, string>();
    const fonts = (await readdir(join(siteDir, 'fonts')).catch(() => [] as string[])).filter((n) =>
      n.endsWith('.woff2'),
    );
    for (const name of fonts) {
      const bytes = await read(`/fonts/${name}`);
      if (bytes) fontNames.set(name, assets.add(`/fonts/${name}`, bytes).slice('/fonts/'.length));
    }
    const sheet = await read(FONTS_CSS);
    if (sheet) {
      const text = sheet
        .toString('utf8')
        .replace(/url\(\.\/([^)'"]+)\)/g, (whole, name: string) =>
          fontNames.has(name) ? `url(./${fontNames.get(name)})` : whole,
        );
      assets.add(FONTS_CSS, Buffer.from(text));
    }
    for (const path of PAGE_ASSETS) {
      const bytes = await read(path);
      if (bytes) assets.add(path, bytes);
    }
    return assets;
  }

  private add(plain: string, bytes: Buffer): string {
    const hashed = hashedName(plain, bytes);
    const body = this.previous?.bodies.get(hashed) ?? prepare(plain, bytes);
    this.names.set(plain, hashed);
    this.bodies.set(hashed, body);
    this.compressor.add(body);
    return hashed;
  }

  get(hashedPath: string): Prepared | undefined {
    return this.bodies.get(hashedPath);
  }
}
