// What the site shows at this moment: the shipped corpus, the repositories added here, the
// release in downloads/ and the pages written from them. Every change writes the pages anew.
import { mkdir, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { loadSamples, type Sample } from '../tools/pagebuild/corpus-files.ts';
import type { ServerConfig } from './config.ts';
import { Library } from './library.ts';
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
  assets = new HashedAssets();
  private releaseStamp = 'none';
  private releaseChecked = 0;

  private constructor(
    private readonly config: ServerConfig,
    readonly corpus: Sample[],
    readonly library: Library,
    private readonly log: (line: string) => void,
  ) {
    this.corpusSlugs = new Set(corpus.map((s) => s.slug));
    this.pages = new Pages(config.origin);
    this.downloads = join(config.dataDir, 'downloads');
  }

  static async open(
    config: ServerConfig,
    corpusDir: string,
    log: (line: string) => void,
  ): Promise<PublishedSite> {
    const library = new Library(config.dataDir, log);
    await library.load();
    const site = new PublishedSite(config, loadSamples(corpusDir, log), library, log);
    await mkdir(site.downloads, { recursive: true });
    site.releaseStamp = await manifestStamp(site.downloads);
    site.releaseChecked = Date.now();
    await site.republish();
    return site;
  }

  /** The added repositories that show; one a new corpus sample took the name of stays out. */
  added(): Sample[] {
    return this.library.list().filter((s) => !this.corpusSlugs.has(s.slug));
  }

  async republish(): Promise<void> {
    const clash = this.library.list().filter((s) => this.corpusSlugs.has(s.slug));
    for (const s of clash)
      this.log(`added repositories: ${s.slug} is now a corpus sample; left out`);
    this.assets = await HashedAssets.load(this.config.siteDir);
    const offer = offerFragments(await readRelease(this.downloads));
    this.pages.render([...this.corpus, ...this.added()], this.assets.names, offer);
  }

  /** A release placed in downloads/ while the server runs reaches the pages within seconds. */
  async followRelease(): Promise<void> {
    if (Date.now() - this.releaseChecked < RELEASE_CHECK_MS) return;
    this.releaseChecked = Date.now();
    const stamp = await manifestStamp(this.downloads);
    if (stamp === this.releaseStamp) return;
    this.releaseStamp = stamp;
    await this.republish();
  }
}
