// The page build's command line: `site` writes build/site, `corpus` measures the sample bundles.
import { buildSite, DEFAULT_ORIGIN } from './site.ts';
import { CORPUS_DIR } from '../../site/corpus-files.ts';

const command = process.argv[2] ?? 'site';

if (command === 'site') {
  await buildSite({
    out: 'build/site',
    origin: process.env.TESSALY_SITE_ORIGIN || DEFAULT_ORIGIN,
    corpusDir: CORPUS_DIR,
    engineTemplate: 'engine/viewer-template.html',
  });
} else if (command === 'corpus') {
  const { measureCorpus } = await import('./corpus.ts');
  await measureCorpus({ out: CORPUS_DIR, only: process.argv.slice(3) });
} else {
  console.error(`usage: tsx tools/pagebuild/main.ts site | corpus [slug...]`);
  process.exit(2);
}
