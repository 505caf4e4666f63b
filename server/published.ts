// What the site shows at this moment: the shipped corpus, the repositories added here, the
// release in downloads/ and the pages written from them. Every change writes the pages anew, in
// turns of the event loop; changes that come while they are written are taken up together.
import { stat } from 'node:fs/promises';
import { join } from 'node:path';
import { loadSamples, type Sample } from '../site/corpus-files.ts';
import { rendererBase } from '../site/render.ts';
import { Compressor } from './compressor.ts';
import type { ServerConfig } from './config.ts';
import { ensureFolder, Library } from './library.ts';
import { offerFragments, readRelease } from './offer.ts';
import { Pages } from './pages.ts';
import { HashedAssets } from './site-files.ts';

const RELEASE_CHECK_MS = 5000;

async function manifestStamp(downloads: string): Promise<string> {
  try {
    const info = await stat(join(downloads, 'latest.json'));
    return `${info.mtimeMs}:${info.size}`;
  } catch {
    return 'none';
  }
}

export class PublishedSite {
  readonly corpusSlugs: Set<string>;
  readonly pages: Pages;
  readonly downloads: string;
  /** The assets the pages name, under their hashed names. */
  assets: HashedAssets | null = null;
  private releaseStamp = 'none';
  private releaseChecked = 0;
  /** The writing under way, and the one asked for while it runs (which takes in every change). */
  private writing: Promise<void> | null = null;
  private queued: Promise<void> | null = null;

  private constructor(
    private readonly config: ServerConfig,
    readonly corpus: Sample[],
    readonly library: Library,
    readonly compressor: Compressor,
    private readonly log: (line: string) => void,
  ) {
    this.corpusSlugs = new Set(corpus.map((s) => s.slug));
    this.pages = new Pages(config.origin, rendererBase(corpus), compressor);
    this.downloads = join(config.dataDir, 'downloads');
  }

  static async open(
    config: ServerConfig,
    corpusDir: string,
    log: (line: string) => void,
  ): Promise<PublishedSite> {
    const library = new Library(config.dataDir, log);
    await library.load();
    const compressor = new Compressor(log);
    const site = new PublishedSite(config, loadSamples(corpusDir, log), library, compressor, log);
    await ensureFolder(site.downloads);
    site.releaseStamp = await manifestStamp(site.downloads);
    site.releaseChecked = Date.now();
    await site.republish();
    return site;
  }

  /** The added repositories that show; one a new corpus sample took the name of stays out. */
  added(): Sample[] {
    return this.library.list().filter((s) => !this.corpusSlugs.has(s.slug));
  }

  /** Writes the pages anew; resolves once a set that takes in every change so far is served. */
  republish(): Promise<void> {
    if (this.queued) return this.queued;
    if (!this.writing) return (this.writing = this.write());
    this.queued = this.writing
      .catch(() => {})
      .then(() => {
        this.queued = null;
        return (this.writing = this.write());
      });
    return this.queued;
  }

  private async write(): Promise<void> {
    try {
      await this.writeNow();
    } finally {
      if (!this.queued) this.writing = null;
    }
  }

  private async writeNow(): Promise<void> {
    const clash = this.library.list().filter((s) => this.corpusSlugs.has(s.slug));
    for (const s of clash)
      this.log(`added repositories: ${s.slug} is now a corpus sample; left out`);
    const assets = await HashedAssets.load(this.config.siteDir, this.compressor, this.assets);
    const offer = offerFragments(await readRelease(this.downloads));
    await this.pages.render([...this.corpus, ...this.added()], assets.names, offer);
    this.assets = assets;
  }

  /**
   * A release placed in downloads/ while the server runs reaches the pages within seconds. The
   * request that notices it is not held up: it gets the pages as they are.
   */
  followRelease(): void {
    if (Date.now() - this.releaseChecked < RELEASE_CHECK_MS) return;
    this.releaseChecked = Date.now();
    void (async () => {
      const stamp = await manifestStamp(this.downloads);
      if (stamp === this.releaseStamp) return;
      this.releaseStamp = stamp;
      await this.republish();
    })().catch((error: unknown) => this.log(`following the release: ${String(error)}`));
  }
}
