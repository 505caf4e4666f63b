// Fixture pages for the page-shell suite: the site's template filled with small documents, so
// the shell can be driven without depending on the corpus.
import { mkdir, readFile, writeFile } from 'node:fs/promises';

const CONTENT = ['read', 'colour-intro', 'colour-ramps', 'corpus', 'intro'];

function embed(doc: unknown): string {
  return JSON.stringify(doc).replace(/</g, '\\u003c');
}

async function page(doc: unknown, fields: Record<string, string>): Promise<string> {
  let html = await readFile('assets/template.html', 'utf8');
  for (const name of CONTENT) {
    const text = await readFile(`assets/content/${name}.html`, 'utf8').catch(() => '');
    html = html.replace(`<!-- content:${name} -->`, text);
  }
  const values: Record<string, string> = { controls: '{}', doc: doc ? embed(doc) : '', ...fields };
  return html.replace(/\{\{(\w+)\}\}/g, (_, name: string) => values[name] ?? '');
}

export interface FixtureDoc {
  units: { id: string; area: string }[];
  commits: { files: number; add: number; changes: number[][] }[];
}

/** The small fixture with 140 more files under two folders, so that orbits fold. */
export function withFolders<D extends FixtureDoc>(doc: D): D {
  const out = structuredClone(doc);
  const first = out.commits[0];
  for (let i = 0; i < 140; i++) {
    const u = out.units.length;
    out.units.push({ id: `src/gen/${i % 2 ? 'even' : 'odd'}/f${i}.rs`, area: 'core' });
    first.changes.push([u, 5, 0, 5]);
    first.add += 5;
    first.files += 1;
  }
  return out;
}

/** A 200-character path for the unit that changes with src/main.rs most. */
export const LONG_PATH = `${'a-rather-long-folder-name/'.repeat(8)}fmt.rs`.slice(-200);

export async function buildPageFixtures(): Promise<void> {
  const small = JSON.parse(await readFile('tests/fixtures/small.measurement.json', 'utf8'));
  const meta = (title: string) => ({
    title,
    description: 'fixture',
    canonical: 'http://127.0.0.1/',
    slug: 'tiny',
    producer: 'agentic',
  });
  await mkdir('build/tests/page', { recursive: true });
  await writeFile('build/tests/page/index.html', await page(small, meta('example/tiny · Tessaly')));
  await mkdir('build/tests/page-folders', { recursive: true });
  await writeFile(
    'build/tests/page-folders/index.html',
    await page(withFolders(small), meta('folders · Tessaly')),
  );
  const long = structuredClone(small);
  long.units[2].id = LONG_PATH;
  await mkdir('build/tests/page-long-path', { recursive: true });
  await writeFile(
    'build/tests/page-long-path/index.html',
    await page(long, meta('long path · Tessaly')),
  );
}
