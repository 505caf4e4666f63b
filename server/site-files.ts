// Files of the built site and of the data folder, read once and kept prepared (compressed,
// tagged) until they change on disk. Paths never leave their folder.
import { createHash } from 'node:crypto';
import { readdir, readFile, stat } from 'node:fs/promises';
import { join, normalize, sep } from 'node:path';
import { prepare, type Prepared } from './responses.ts';

const CACHE_BYTES = 256 * 1024 * 1024;

interface Cached {
  mtimeMs: number;
  size: number;
  body: Prepared;
}

/** The file `relative` names inside `root`, or null when the name would leave it. */
export function inside(root: string, relative: string): string | null {
  if (relative.includes('\0')) return null;
  const full = normalize(join(root, relative));
  return full.startsWith(normalize(root + sep)) ? full : null;
}

export class FileCache {
  private readonly entries = new Map<string, Cached>();
  private bytes = 0;

  /** The prepared file, or null when it is not a readable file. */
  async get(file: string): Promise<Prepared | null> {
    let info;
    try {
      info = await stat(file);
    } catch {
      return null;
    }
    if (!info.isFile()) return null;
    const hit = this.entries.get(file);
    if (hit && hit.mtimeMs === info.mtimeMs && hit.size === info.size) return hit.body;
    let raw: Buffer;
    try {
      raw = await readFile(file);
    } catch {
      return null;
    }
    const body = prepare(file, raw);
    if (hit) this.bytes -= hit.size;
    if (this.bytes + raw.length > CACHE_BYTES) {
      this.entries.clear();
      this.bytes = 0;
    }
    this.entries.set(file, { mtimeMs: info.mtimeMs, size: info.size, body });
    this.bytes += raw.length;
    return body;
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

  static async load(siteDir: string): Promise<HashedAssets> {
    const assets = new HashedAssets();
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
    this.names.set(plain, hashed);
    this.bodies.set(hashed, prepare(plain, bytes));
    return hashed;
  }

  get(hashedPath: string): Prepared | undefined {
    return this.bodies.get(hashedPath);
  }
}
