// Files of the built site and of the data folder, read once and kept prepared (compressed,
// tagged) until they change on disk. Paths never leave their folder.
import { createHash } from 'node:crypto';
import { readFile, stat } from 'node:fs/promises';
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
export const HASHED_ASSETS = [
  '/assets/tessaly.js',
  '/assets/theme.js',
  '/assets/tessaly.css',
  '/fonts/fonts.css',
];
const HASHED_NAME = /^(.*)\.([0-9a-f]{12})(\.[a-z0-9]+)$/;

export function hashedName(path: string, bytes: Uint8Array): string {
  const dot = path.lastIndexOf('.');
  const hash = createHash('sha256').update(bytes).digest('hex').slice(0, 12);
  return `${path.slice(0, dot)}.${hash}${path.slice(dot)}`;
}

/** The plain name of a hashed one ("/assets/tessaly.0123456789ab.js" → "/assets/tessaly.js"). */
export function unhashed(path: string): string | null {
  const m = HASHED_NAME.exec(path);
  if (!m) return null;
  const plain = `${m[1]}${m[3]}`;
  return HASHED_ASSETS.includes(plain) ? plain : null;
}

/** Maps each hashed asset present in the site to its current hashed name. */
export async function hashAssets(siteDir: string): Promise<Map<string, string>> {
  const names = new Map<string, string>();
  for (const path of HASHED_ASSETS) {
    try {
      names.set(path, hashedName(path, await readFile(join(siteDir, path))));
    } catch {
      // not built: the pages keep the plain name
    }
  }
  return names;
}
