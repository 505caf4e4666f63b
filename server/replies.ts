// What a GET or HEAD of a path outside the endpoints answers, found the same way for node:http
// and for the quick responder: what is held in memory (the hashed assets, the pages, files
// checked within the last second) at once, the rest after a look at the disk.
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { Sample } from '../site/corpus-files.ts';
import type { ServerConfig } from './config.ts';
import type { PublishedSite } from './published.ts';
import {
  IMMUTABLE,
  NO_CACHE,
  sendOnDisk,
  sendPrepared,
  sendText,
  type OnDisk,
  type Prepared,
} from './responses.ts';
import { FileCache, unhashed, type Place } from './site-files.ts';

const DOWNLOAD_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;
const ADDED_CODE = /^\/code\/([^/]+)\/(\d+\.json)$/;
const DOWNLOAD = /^\/downloads\/([^/]+)$/;
const ENGINE_DOWNLOAD = { 'Content-Disposition': 'attachment; filename="tessaly.py"' };

/** A body with how it goes out. */
export interface Found {
  body: Prepared | OnDisk;
  cache: string;
  status: 200 | 404;
  extra: Record<string, string> | null;
}

/** What a path answers; null is a plain 404. */
export type Reply = Found | null;

const held = (body: Prepared, cache: string): Reply => ({ body, cache, status: 200, extra: null });

export class SiteReplies {
  private readonly files: FileCache;
  /**
   * Replies of held files by request path, while their file's check holds and an added
   * repository they belong to is still the one here.
   */
  private readonly recentFiles = new Map<
    string,
    { reply: Found; until: number; added: Sample | undefined }
  >();

  constructor(
    private readonly config: ServerConfig,
    private readonly site: PublishedSite,
  ) {
    this.files = new FileCache(site.compressor);
  }

  /** The reply to `path`, at once when it needs no look at the disk. */
  find(path: string): Reply | Promise<Reply> {
    const hashed = this.site.assets?.get(path);
    if (hashed) return held(hashed, IMMUTABLE);
    this.site.followRelease();
    const page = this.site.pages.find(path);
    if (page) return held(page, NO_CACHE);
    const recent = this.recentFiles.get(path);
    if (recent && Date.now() < recent.until && this.stillHere(recent.added)) return recent.reply;
    const places = this.placesOf(path);
    const known = places.length ? this.files.peek(places[0]) : undefined;
    if (known) return this.remember(path, known);
    return this.fromDisk(path, places);
  }

  private remember(path: string, known: { body: Prepared; until: number }): Found {
    const reply = this.fileReply(path, known.body);
    if (this.recentFiles.size >= 10_000) this.recentFiles.clear();
    this.recentFiles.set(path, { reply, until: known.until, added: this.addedOf(path) });
    return reply;
  }

  private stillHere(added: Sample | undefined): boolean {
    return !added || this.site.library.get(added.slug) === added;
  }

  /** The added repository whose code history a path names. */
  private addedOf(path: string): Sample | undefined {
    const code = ADDED_CODE.exec(path);
    return code && !this.site.corpusSlugs.has(code[1]) ? this.site.library.get(code[1]) : undefined;
  }

  /**
   * Where a path's file may lie, in order: the current file of an older build's hashed asset
   * (an old page may still name it), then the file the path names.
   */
  private placesOf(path: string): Place[] {
    const places: Place[] = [];
    const plain = unhashed(path);
    if (plain !== null && this.site.assets?.names.has(plain)) {
      places.push({ root: this.config.siteDir, within: '', name: plain });
    }
    const own = this.placeOf(path);
    if (own) places.push(own);
    return places;
  }

  /** The file a path names outside the pages, or null. */
  private placeOf(path: string): Place | null {
    const { site } = this;
    const added = this.addedOf(path);
    if (added) {
      const within = `${added.slug}/code`;
      const name = path.slice(path.lastIndexOf('/') + 1);
      return added.codeDir ? { root: site.library.addedDir, within, name } : null;
    }
    const download = DOWNLOAD.exec(path);
    if (download) {
      return DOWNLOAD_NAME.test(download[1])
        ? { root: site.downloads, within: '', name: download[1] }
        : null;
    }
    return { root: this.config.siteDir, within: '', name: path };
  }

  private fileReply(path: string, body: Prepared | OnDisk): Found {
    const extra = path === '/tessaly.py' ? ENGINE_DOWNLOAD : null;
    return { body, cache: NO_CACHE, status: 200, extra };
  }

  private async fromDisk(path: string, places: Place[]): Promise<Reply> {
    for (const place of places) {
      const body = await this.files.get(place);
      const known = body && 'raw' in body ? this.files.peek(place) : undefined;
      if (known) return this.remember(path, known);
      if (body) return this.fileReply(path, body);
    }
    // A page path nobody has: the home page, as a real 404.
    const home = this.site.pages.home();
    const isPage = !/\.[A-Za-z0-9]+$/.test(path);
    return isPage && home ? { body: home, cache: NO_CACHE, status: 404, extra: null } : null;
  }
}

/** Sends a reply through node:http. */
export function sendReply(
  request: IncomingMessage,
  response: ServerResponse,
  reply: Reply,
): Promise<void> | void {
  if (!reply) return sendText(response, 404, 'Not found');
  const { body, cache, status, extra } = reply;
  if ('raw' in body) return sendPrepared(request, response, body, cache, status, extra ?? {});
  return sendOnDisk(request, response, body, cache, extra ?? {});
}
