// The repositories added through the site, kept in the data folder as added/{slug}/ with the
// document, its code histories and sample.json. A new one is measured in a scratch folder
// beside them and moved in with one rename; reading them back at start-up survives a restart.
import { existsSync } from 'node:fs';
import { mkdir, readFile, readdir, rename, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { isAcceptable } from '../document/measurement.ts';
import type { Sample } from '../tools/pagebuild/corpus-files.ts';

const SLUG = /^[a-z0-9][a-z0-9._-]*$/;
const KEPT = 'sample.json';

export interface AddedEntry {
  slug: string;
  repo: string;
  url: string;
  added: string;
}

export class Library {
  private readonly samples = new Map<string, Sample>();
  readonly addedDir: string;
  readonly scratchDir: string;

  constructor(
    dataDir: string,
    private readonly log: (line: string) => void = console.error,
  ) {
    this.addedDir = join(dataDir, 'added');
    this.scratchDir = join(dataDir, 'scratch');
  }

  /** Reads every kept repository; a folder that does not hold one whole is skipped and named. */
  async load(): Promise<void> {
    await mkdir(this.addedDir, { recursive: true });
    // Scratch folders of jobs that a stop cut short.
    await rm(this.scratchDir, { recursive: true, force: true });
    await mkdir(this.scratchDir, { recursive: true });
    this.samples.clear();
    for (const slug of (await readdir(this.addedDir)).sort()) {
      const sample = await this.read(slug);
      if (sample) this.samples.set(slug, sample);
      else this.log(`added repositories: ${slug} is not a whole measurement; left out`);
    }
  }

  private async read(slug: string): Promise<Sample | null> {
    if (!SLUG.test(slug)) return null;
    const folder = join(this.addedDir, slug);
    try {
      const entry = JSON.parse(await readFile(join(folder, KEPT), 'utf8')) as AddedEntry;
      const doc: unknown = JSON.parse(await readFile(join(folder, 'measurement.json'), 'utf8'));
      if (entry.slug !== slug || typeof entry.url !== 'string' || !isAcceptable(doc)) return null;
      const code = join(folder, 'code');
      return {
        slug,
        producer: 'added',
        repo: doc.repo,
        url: entry.url,
        license: '',
        doc,
        codeDir: existsSync(code) ? code : null,
      };
    } catch {
      return null;
    }
  }

  list(): Sample[] {
    return [...this.samples.values()];
  }

  get(slug: string): Sample | undefined {
    return this.samples.get(slug);
  }

  byUrl(url: string): Sample | undefined {
    const key = url.toLowerCase();
    return this.list().find((s) => s.url.toLowerCase() === key);
  }

  /** Moves a finished scratch folder in as the repository `slug`. */
  async publish(folder: string, entry: AddedEntry): Promise<Sample> {
    if (!SLUG.test(entry.slug)) throw new Error(`unusable slug ${entry.slug}`);
    await rm(join(folder, 'measurement.html'), { force: true });
    for (const left of ['home', 'tmp'])
      await rm(join(folder, left), { recursive: true, force: true });
    await writeFile(join(folder, KEPT), JSON.stringify(entry));
    const target = join(this.addedDir, entry.slug);
    if (existsSync(target)) throw new Error(`${entry.slug} is already here.`);
    await rename(folder, target);
    const sample = await this.read(entry.slug);
    if (!sample) {
      await rm(target, { recursive: true, force: true });
      throw new Error('The engine wrote a measurement that cannot be read.');
    }
    this.samples.set(entry.slug, sample);
    return sample;
  }

  /** Takes the repository out: renamed aside first, so it is gone at once and whole. */
  async remove(slug: string): Promise<boolean> {
    if (!this.samples.has(slug)) return false;
    const aside = join(this.scratchDir, `removed-${slug}-${process.pid}-${Date.now()}`);
    await rename(join(this.addedDir, slug), aside);
    this.samples.delete(slug);
    await rm(aside, { recursive: true, force: true });
    return true;
  }
}
