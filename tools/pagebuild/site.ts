// The site build: bundles the viewer, writes every page from the template and the corpus, and
// lays out fonts, code histories and the engine's one-page template.
import { build } from 'esbuild';
import { existsSync, readFileSync } from 'node:fs';
import { cp, mkdir, readdir, readFile, rename, rm, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { gunzipSync } from 'node:zlib';
import { loadSamples, type Sample } from '../../site/corpus-files.ts';
import { openPage } from '../../site/pages.ts';
import { corpusReference, pageRenderer, sitePages } from '../../site/render.ts';
import { engineApplication, REFERENCE_NAME } from './engine-app.ts';
import { fontFiles, fontLicences, fontsCss } from './fonts.ts';
import { inlinePage } from './inline.ts';

export interface SiteOptions {
  out: string;
  /** The site's origin, for canonical and preview addresses. */
  origin: string;
  corpusDir: string;
  /** Where the engine looks for its one-page template; null to skip it. */
  engineTemplate: string | null;
}

export const DEFAULT_ORIGIN = 'https://tessaly.dev';

/** Style sheets of this build that the main sheet may not import itself. */
const EXTRA_STYLES = [
  'assets/styles/content.css',
  'assets/styles/code-panel.css',
  'assets/styles/drop-zone.css',
];
const THEME_ENTRY = 'viewer/page/theme-boot.ts';
const STATIC_FILES = ['favicon.svg', 'share.png', 'app-icon.png'];

async function bundleScripts(): Promise<Record<string, string>> {
  const common = {
    bundle: true,
    minify: true,
    target: 'es2022',
    write: false,
    logLevel: 'warning',
    loader: { '.glsl': 'text', '.vert': 'text', '.frag': 'text' },
  } as const;
  const out: Record<string, string> = {};
  const main = await build({ ...common, entryPoints: ['viewer/page/main.ts'], format: 'esm' });
  out['/assets/tessaly.js'] = main.outputFiles[0].text;
  if (existsSync(THEME_ENTRY)) {
    // Runs before the first paint as a classic script in the head.
    const theme = await build({ ...common, entryPoints: [THEME_ENTRY], format: 'iife' });
    out['/assets/theme.js'] = theme.outputFiles[0].text;
  }
  return out;
}

async function bundleStyles(): Promise<string> {
  const main = readFileSync('assets/style.css', 'utf8');
  const imports = ['./assets/style.css', ...EXTRA_STYLES.map((p) => `./${p}`)].filter(
    (p, i) => i === 0 || !main.includes(p.replace('./assets/', './')),
  );
  const result = await build({
    stdin: {
      contents: imports.map((p) => `@import '${p}';`).join('\n'),
      loader: 'css',
      resolveDir: process.cwd(),
      sourcefile: 'tessaly.css',
    },
    bundle: true,
    minify: true,
    write: false,
    // Same-origin addresses in url() stay addresses; they are not files of this tree.
    external: ['/fonts/*', '/assets/*', '/favicon.svg'],
    logLevel: 'warning',
  });
  return result.outputFiles[0].text;
}

async function writeFileIn(path: string, data: string | Uint8Array): Promise<void> {
  await mkdir(dirname(path), { recursive: true });
  await writeFile(path, data);
}

async function copyCodeHistories(out: string, sample: Sample): Promise<number> {
  if (!sample.codeDir) return 0;
  const target = join(out, 'code', sample.slug);
  await mkdir(target, { recursive: true });
  const names = (await readdir(sample.codeDir)).filter((n) => /^\d+\.json(\.gz)?$/.test(n));
  await Promise.all(
    names.map(async (n) => {
      const from = join(sample.codeDir!, n);
      if (!n.endsWith('.gz')) return cp(from, join(target, n));
      return writeFile(join(target, n.slice(0, -3)), gunzipSync(await readFile(from)));
    }),
  );
  return names.length;
}

async function replaceFile(path: string, data: string): Promise<void> {
  const next = `${path}.next-${process.pid}`;
  await writeFileIn(next, data);
  await rename(next, path);
}

/** Replaces `target` by `next` whole; another build swapping at the same moment wins or loses. */
async function swapIn(next: string, target: string): Promise<void> {
  const old = `${target}.old-${process.pid}`;
  for (let attempt = 0; ; attempt += 1) {
    try {
      if (existsSync(target)) await rename(target, old);
      await rename(next, target);
      break;
    } catch (error) {
      if (attempt >= 2) throw error;
    }
    await rm(old, { recursive: true, force: true });
  }
  await rm(old, { recursive: true, force: true });
}

export async function buildSite(options: SiteOptions): Promise<void> {
  const { origin } = options;
  // Written beside the old site and swapped in at the end, so a server reading the old one
  // (a test run, the preview server) never sees a half-written site.
  const out = `${options.out}.next-${process.pid}`;
  await rm(out, { recursive: true, force: true });
  await mkdir(join(out, 'assets'), { recursive: true });

  const served = new Map<string, Uint8Array>();
  const serve = async (path: string, data: string | Uint8Array) => {
    const bytes = typeof data === 'string' ? Buffer.from(data) : data;
    served.set(path, bytes);
    await writeFileIn(join(out, path), bytes);
  };

  for (const [path, js] of Object.entries(await bundleScripts())) await serve(path, js);
  await serve('/assets/tessaly.css', await bundleStyles());

  for (const file of fontFiles()) await serve(`/fonts/${file.name}`, await readFile(file.source));
  for (const licence of fontLicences()) {
    await serve(`/fonts/${licence.name}`, await readFile(licence.source));
  }
  await serve(
    '/fonts/fonts.css',
    fontsCss((file) => `./${file.name}`),
  );

  for (const name of STATIC_FILES) {
    if (existsSync(`assets/${name}`)) await serve(`/${name}`, await readFile(`assets/${name}`));
  }

  const samples = loadSamples(options.corpusDir);
  const { page, unfilled } = pageRenderer(samples);
  for (const [path, html] of sitePages(origin, samples, page)) await serve(path, html);
  let histories = 0;
  for (const sample of samples) histories += await copyCodeHistories(out, sample);

  // The engine's one-page form: a page for a document of its own, openable from disk.
  const fields = { ...openPage(origin), canonical: `${origin.replace(/\/+$/, '')}/` };
  const fontsInline = fontsCss((file) => `/fonts/${file.name}`);
  const read = (path: string) =>
    path === '/fonts/fonts.css' ? Buffer.from(fontsInline) : served.get(path);
  const onePage = inlinePage(page(fields), read);
  // What the engine's summary reads its figures against: the same records the pages carry.
  const reference = corpusReference(samples);
  await serve('/tessaly.py', engineApplication(onePage, reference));
  if (options.engineTemplate) {
    const dir = dirname(options.engineTemplate);
    await replaceFile(options.engineTemplate, onePage);
    await replaceFile(join(dir, REFERENCE_NAME), reference);
  }

  // A template that grew a placeholder this build does not know would ship it as text.
  if (unfilled.size) console.warn(`pagebuild: left unfilled: ${[...unfilled].join(', ')}`);

  await swapIn(out, options.out);

  console.log(
    `site written to ${options.out}/: ${samples.length} samples, ${histories} code histories` +
      (options.engineTemplate ? `; one-page template at ${options.engineTemplate}` : ''),
  );
}
