// The corpus as the page build reads it from assets/corpus/: one folder per sample holding its
// measurement document, its code histories and its licence, listed in corpus.json.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Measurement } from '../document/measurement.ts';
import type { Producer } from './cards.ts';

export interface SampleEntry {
  slug: string;
  producer: Producer;
  repo: string;
  url: string;
  license: string;
}

export interface Sample extends SampleEntry {
  doc: Measurement;
  /** Folder of the sample's code histories, absent when it has none. */
  codeDir: string | null;
}

export const CORPUS_DIR = 'assets/corpus';
const SLUG = /^[a-z0-9][a-z0-9._-]*$/;

export function readCorpusIndex(dir = CORPUS_DIR): SampleEntry[] {
  const index = join(dir, 'corpus.json');
  if (!existsSync(index)) return [];
  const entries = JSON.parse(readFileSync(index, 'utf8')) as SampleEntry[];
  for (const entry of entries) {
    // Slugs become folder names and page paths.
    if (!SLUG.test(entry.slug)) throw new Error(`corpus.json: unusable slug ${entry.slug}`);
  }
  return entries;
}

/** Every listed sample whose document is present; missing ones are skipped with a warning. */
export function loadSamples(dir = CORPUS_DIR, warn = console.warn): Sample[] {
  const entries = readCorpusIndex(dir);
  if (entries.length === 0) warn(`pagebuild: no corpus in ${dir}; pages carry no samples`);
  const samples: Sample[] = [];
  for (const entry of entries) {
    const file = join(dir, entry.slug, 'measurement.json');
    if (!existsSync(file)) {
      warn(`pagebuild: ${entry.slug} has no measurement.json; skipped`);
      continue;
    }
    const doc = JSON.parse(readFileSync(file, 'utf8')) as Measurement;
    const code = join(dir, entry.slug, 'code');
    samples.push({ ...entry, doc, codeDir: existsSync(code) ? code : null });
  }
  return samples;
}
