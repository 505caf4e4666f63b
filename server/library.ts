// The repositories added through the site, kept in the data folder as added/{slug}/ with the
// document, its code histories and sample.json. A new one is measured in a scratch folder
// beside them and moved in with one rename; reading them back at start-up survives a restart.
import { existsSync } from 'node:fs';
import {
  cp,
  mkdir,
  mkdtemp,
  readFile,
  readdir,
  rename,
  rm,
  stat,
  writeFile,
} from 'node:fs/promises';
import { join } from 'node:path';
import { isAcceptable } from '../document/measurement.ts';
import type { Sample } from '../site/corpus-files.ts';
import { EngineGroups } from './engine-groups.ts';
import { JobFailure } from './queue.ts';
import { capTexts, cutLongStrings, MAX_DOCUMENT_BYTES } from './repo-limits.ts';

const SLUG = /^[a-z0-9][a-z0-9._-]*$/;
const KEPT = 'sample.json';
/** What this server makes in scratch/: job folders and repositories on their way out. */
const SCRATCH_NAME = /^(job-[A-Za-z0-9]{6}|removed-[a-z0-9._-]+-\d+-\d+)$/;
/** A copy into added/ under way (when scratch/ lies on another file system), or a removal. */
const LEAVING = /^\.(incoming|removed)-[a-z0-9._-]+-\d+-\d+$/;

export interface AddedEntry {
  slug: string;
  repo: string;
  url: string;
  added: string;
}

/** Makes `path` a folder if it is missing; a file or anything else there stops the start. */
export async function ensureFolder(path: string): Promise<void> {
  await mkdir(path, { recursive: true }).catch(() => {});
  const info = await stat(path).catch(() => null);
  if (!info?.isDirectory()) {
    throw new Error(`${path} is not a folder; move it away or set TESSALY_DATA_DIR elsewhere`);
  }
}

/** Renames a folder, copying it over first when `to` lies on another file system. */
async function moveFolder(from: string, to: string, staging: string): Promise<void> {
  try {
    await rename(from, to);
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code !== 'EXDEV') throw error;
    await cp(from, staging, { recursive: true, errorOnExist: true, force: false });
    await rename(staging, to);
    await rm(from, { recursive: true, force: true });
  }
}

export class Library {
  private readonly samples = new Map<string, Sample>();
  readonly addedDir: string;
  readonly scratchDir: string;
  /** Damaged folders found in added/, moved here for the operator. */
  readonly setAsideDir: string;
  readonly groups: EngineGroups;

  constructor(
    dataDir: string,
    private readonly log: (line: string) => void = console.error,
  ) {
    this.addedDir = join(dataDir, 'added');
    this.scratchDir = join(dataDir, 'scratch');
    this.setAsideDir = join(dataDir, 'set-aside');
    this.groups = new EngineGroups(join(dataDir, 'engines'));
  }

  /** Reads every kept repository; a folder that does not hold one whole is skipped and named. */
  async load(): Promise<void> {
    await ensureFolder(this.addedDir);
    await ensureFolder(this.scratchDir);
    // Engines and scratch folders of jobs that a crash or a stop cut short.
    await this.groups.endLeftovers(this.log);
    await this.clearScratch();
    this.samples.clear();
    for (const name of (await readdir(this.addedDir)).sort()) {
      if (LEAVING.test(name)) {
        this.log(`start-up: removing added/${name}, which a stop cut short`);
        await rm(join(this.addedDir, name), { recursive: true, force: true });
        continue;
      }
      const sample = await this.read(name);
      if (sample) this.samples.set(name, sample);
      else this.log(`added repositories: ${name} is not a whole measurement; left out`);
    }
  }

  private async clearScratch(): Promise<void> {
    for (const name of await readdir(this.scratchDir)) {
      if (!SCRATCH_NAME.test(name)) continue;
      this.log(`start-up: removing scratch/${name}, left by an earlier run`);
      await rm(join(this.scratchDir, name), { recursive: true, force: true });
    }
  }

  /** A fresh scratch folder for a job, made again if someone removed scratch/. */
  async scratchFolder(): Promise<string> {
    await mkdir(this.scratchDir, { recursive: true });
    return mkdtemp(join(this.scratchDir, 'job-'));
  }

  private async read(slug: string): Promise<Sample | null> {
    if (!SLUG.test(slug)) return null;
    const folder = join(this.addedDir, slug);
    try {
      const entry = JSON.parse(await readFile(join(folder, KEPT), 'utf8')) as AddedEntry;
      const text = await cutLongStrings(await readFile(join(folder, 'measurement.json')));
      if (text.length > MAX_DOCUMENT_BYTES) return null;
      const doc: unknown = JSON.parse(text.toString('utf8'));
      if (entry.slug !== slug || typeof entry.url !== 'string' || !isAcceptable(doc)) return null;
      const code = join(folder, 'code');
      return {
        slug,
        producer: 'added',
        repo: capTexts(doc).repo,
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
    if (this.samples.has(entry.slug)) throw new JobFailure(`${entry.repo} is already here.`);
    await rm(join(folder, 'measurement.html'), { force: true });
    for (const left of ['home', 'tmp'])
      await rm(join(folder, left), { recursive: true, force: true });
    await writeFile(join(folder, KEPT), JSON.stringify(entry));
    const target = join(this.addedDir, entry.slug);
    if (existsSync(target)) await this.setAside(entry.slug);
    const staging = join(this.addedDir, `.incoming-${entry.slug}-${process.pid}-${Date.now()}`);
    await moveFolder(folder, target, staging);
    const sample = await this.read(entry.slug);
    if (!sample) {
      await rm(target, { recursive: true, force: true });
      throw new JobFailure('The engine wrote a measurement that this site cannot show.');
    }
    this.samples.set(entry.slug, sample);
    return sample;
  }

  /** A folder in added/ that holds no readable measurement goes to set-aside/, for the operator. */
  private async setAside(slug: string): Promise<void> {
    await ensureFolder(this.setAsideDir);
    const aside = join(this.setAsideDir, `${slug}-${new Date().toISOString().replace(/:/g, '')}`);
    await rename(join(this.addedDir, slug), aside);
    this.log(
      `added repositories: moved the damaged added/${slug} to ${aside}; a new one replaces it`,
    );
  }

  /** Takes the repository out: renamed aside first, so it is gone at once and whole. */
  async remove(slug: string): Promise<boolean> {
    if (!this.samples.has(slug)) return false;
    const aside = join(this.addedDir, `.removed-${slug}-${process.pid}-${Date.now()}`);
    await rename(join(this.addedDir, slug), aside);
    this.samples.delete(slug);
    await rm(aside, { recursive: true, force: true });
    return true;
  }
}
