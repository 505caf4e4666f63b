// The engine as one download: its package, its entry script as __main__.py, the one-page
// template and the corpus reference, so `python3 tessaly.py owner/name` writes a page with the
// full viewer and `--summary` reads the figures against the controls.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { zipApplication, type ZipMember } from './zipapp.ts';

const ENGINE_DIR = 'engine';
const PACKAGE = 'tessaly_engine';
/** The controls and comparison records beside the template, where the engine looks for them. */
export const REFERENCE_NAME = 'corpus-reference.json';

function pythonSources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === '__pycache__' ? [] : pythonSources(path);
    return entry.name.endsWith('.py') ? [path] : [];
  });
}

export function engineApplication(
  template: string,
  reference: string,
  engineDir = ENGINE_DIR,
): Buffer {
  const members: ZipMember[] = pythonSources(join(engineDir, PACKAGE)).map((path) => ({
    name: relative(engineDir, path).split(sep).join('/'),
    data: readFileSync(path),
  }));
  members.push(
    { name: '__main__.py', data: readFileSync(join(engineDir, 'tessaly.py')) },
    { name: 'viewer-template.html', data: Buffer.from(template) },
    { name: REFERENCE_NAME, data: Buffer.from(reference) },
  );
  return zipApplication(members);
}
