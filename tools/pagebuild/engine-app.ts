// The engine as one download: its package, its entry script as __main__.py and the one-page
// template, so `python3 tessaly.py owner/name` writes a page with the full viewer.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { zipApplication, type ZipMember } from './zipapp.ts';

const ENGINE_DIR = 'engine';
const PACKAGE = 'tessaly_engine';

function pythonSources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === '__pycache__' ? [] : pythonSources(path);
    return entry.name.endsWith('.py') ? [path] : [];
  });
}

export function engineApplication(template: string, engineDir = ENGINE_DIR): Buffer {
  const members: ZipMember[] = pythonSources(join(engineDir, PACKAGE)).map((path) => ({
    name: relative(engineDir, path).split(sep).join('/'),
    data: readFileSync(path),
  }));
  members.push(
    { name: '__main__.py', data: readFileSync(join(engineDir, 'tessaly.py')) },
    { name: 'viewer-template.html', data: Buffer.from(template) },
  );
  return zipApplication(members);
}
