// The engine's version as the site's machines compare it: a digest of its sources, so a worker
// whose engine differs by one line from the web server's is told apart without a release number.
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';

function sources(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return entry.name === '__pycache__' ? [] : sources(path);
    return entry.isFile() && entry.name.endsWith('.py') ? [path] : [];
  });
}

/** `engine` is the engine's entry script; its package lies beside it. */
export function engineVersion(engine: string): string {
  const root = dirname(engine);
  const hash = createHash('sha256');
  const files = [engine, ...sources(join(root, 'tessaly_engine'))].sort();
  for (const file of files) {
    hash.update(relative(root, file)).update('\0').update(readFileSync(file)).update('\0');
  }
  return hash.digest('hex').slice(0, 16);
}
