// Measures the sample repositories with the engine and keeps their documents, code histories and
// licences in assets/corpus/, where the site build finds them.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { copyFile, mkdir, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { gzipSync } from 'node:zlib';
import { join } from 'node:path';
import { shortName } from '../../viewer/lib/format.ts';
import type { SampleEntry } from '../../site/corpus-files.ts';
import { sharedDir } from '../../site/shared.ts';

/** The agentic sample and the controls are compared over this many non-merge commits. */
export const COMPARED_COMMITS = 172;
const PYTHON = process.env.TESSALY_PYTHON || '/usr/bin/python3';
/** The engine to measure with; a setting so a committed copy can stand in for a work tree's. */
const ENGINE = process.env.TESSALY_ENGINE || 'engine/tessaly.py';

interface SharedEntry extends SampleEntry {
  head: string;
  branch: string;
}

/** The window measured for a sample: the compared ones are cut, added ones are taken whole. */
export function commitLimit(producer: SampleEntry['producer']): number | null {
  return producer === 'added' ? null : COMPARED_COMMITS;
}

function run(command: string, args: string[], cwd?: string): void {
  const result = spawnSync(command, args, { cwd, stdio: ['ignore', 'inherit', 'inherit'] });
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(' ')} failed with status ${result.status}`);
  }
}

/** Rewrites a JSON file without white space. */
async function compact(source: string, target: string): Promise<number> {
  const text = JSON.stringify(JSON.parse(await readFile(source, 'utf8')));
  await writeFile(target, text);
  return Buffer.byteLength(text);
}

/** Code histories hold the samples' whole source texts: kept gzipped, expanded by the site build. */
async function compactGzipped(source: string, target: string): Promise<number> {
  const bytes = gzipSync(JSON.stringify(JSON.parse(await readFile(source, 'utf8'))), { level: 9 });
  await writeFile(target, bytes);
  return bytes.byteLength;
}

async function measureOne(entry: SharedEntry, corpus: string, out: string): Promise<number> {
  const scratch = mkdtempSync(join(tmpdir(), 'tessaly-corpus-'));
  try {
    const clone = join(scratch, entry.slug);
    run('git', [
      'clone',
      '--quiet',
      '--branch',
      entry.branch,
      join(corpus, `${entry.slug}.bundle`),
      clone,
    ]);
    const page = join(scratch, 'measurement.html');
    const code = join(scratch, 'code');
    const limit = commitLimit(entry.producer);
    run(PYTHON, [
      ENGINE,
      clone,
      '--no-open',
      '--keep-json',
      '--out',
      page,
      '--code-dir',
      code,
      '--name',
      entry.repo,
      ...(limit ? ['--max-commits', String(limit)] : []),
    ]);

    const target = join(out, entry.slug);
    await rm(target, { recursive: true, force: true });
    await mkdir(join(target, 'code'), { recursive: true });
    let bytes = await compact(join(scratch, 'measurement.json'), join(target, 'measurement.json'));
    for (const name of await readdir(code)) {
      if (name.endsWith('.json'))
        bytes += await compactGzipped(join(code, name), join(target, 'code', `${name}.gz`));
    }
    // Anything derived from a repository's files travels with its licence.
    await copyFile(join(corpus, `${entry.slug}.LICENSE`), join(target, 'LICENSE'));
    return bytes;
  } finally {
    await rm(scratch, { recursive: true, force: true });
  }
}

/** Measures every sample, or only those named in `only`; the index always lists them all. */
export async function measureCorpus(options: { out: string; only?: string[] }): Promise<void> {
  const corpus = join(sharedDir(), 'corpus');
  const index = join(corpus, 'corpus.json');
  if (!existsSync(index)) throw new Error(`no corpus at ${corpus}: set TESSALY_SHARED`);
  const entries = JSON.parse(readFileSync(index, 'utf8')) as SharedEntry[];
  await mkdir(options.out, { recursive: true });
  let total = 0;
  const chosen = options.only?.length
    ? entries.filter((e) => options.only!.includes(e.slug))
    : entries;
  for (const entry of chosen) {
    console.log(`corpus: measuring ${shortName(entry.repo)} (${entry.producer})`);
    const bytes = await measureOne(entry, corpus, options.out);
    console.log(`corpus: ${entry.slug} ${(bytes / 1e6).toFixed(2)} MB`);
    total += bytes;
  }
  const listed: SampleEntry[] = entries.map(({ slug, producer, repo, url, license }) => ({
    slug,
    producer,
    repo,
    url,
    license,
  }));
  await writeFile(join(options.out, 'corpus.json'), `${JSON.stringify(listed, null, 2)}\n`);
  console.log(
    `corpus: ${chosen.length} measured, ${(total / 1e6).toFixed(2)} MB in ${options.out}/`,
  );
}
