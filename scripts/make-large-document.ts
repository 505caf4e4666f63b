// Writes a synthetic measurement of a long history.
// Run: node_modules/.bin/tsx scripts/make-large-document.ts COMMITS UNITS OUT.json
import { writeFile } from 'node:fs/promises';
import { largeDocument } from '../testkit/large-document.ts';

const [commits, units, out] = process.argv.slice(2);
if (!commits || !units || !out) {
  console.error('usage: make-large-document.ts COMMITS UNITS OUT.json');
  process.exit(2);
}
await writeFile(out, JSON.stringify(largeDocument(Number(commits), Number(units))));
console.log(`wrote ${out}: ${commits} commits, ${units} units`);
