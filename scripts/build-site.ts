import { build } from 'esbuild';
import { cp, mkdir, rm } from 'node:fs/promises';

// Bundles the viewer into one script and one style sheet and lays out the static site.
const out = 'build/site';

await rm(out, { recursive: true, force: true });
await mkdir(`${out}/assets`, { recursive: true });
await build({
  entryPoints: { tessaly: 'viewer/page/main.ts' },
  bundle: true,
  format: 'esm',
  target: 'es2022',
  minify: true,
  sourcemap: false,
  outdir: `${out}/assets`,
  loader: { '.glsl': 'text', '.vert': 'text', '.frag': 'text' },
  logLevel: 'warning',
});
await build({
  entryPoints: { tessaly: 'assets/style.css' },
  bundle: true,
  minify: true,
  outdir: `${out}/assets`,
  logLevel: 'warning',
});
await cp('assets/template.html', `${out}/index.html`);
console.log(`site written to ${out}/`);
