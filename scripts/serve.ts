// `make serve`: the site's server on loopback with adding on, and a code host on loopback that
// serves the corpus bundles as {owner}/{name}, so "Add" can be tried without the network.
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSiteServer } from '../server/app.ts';
import { readConfig } from '../server/config.ts';
import { corpusCodeHost, startGitHost } from '../server/git-host.ts';

const port = Number(process.env.PORT ?? 8417);
const codeRoot = 'build/code-host';

/** A token kept in the data folder (never printed), so Remove can be tried from the page. */
function operatorToken(dataDir: string): string {
  const file = join(dataDir, 'admin-token');
  if (!existsSync(file)) {
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(file, randomBytes(24).toString('base64url'), { mode: 0o600 });
  }
  return readFileSync(file, 'utf8').trim();
}

const repos = corpusCodeHost(codeRoot);
const codeHost = await startGitHost(codeRoot, port + 1);
const base = readConfig({ ...process.env, TESSALY_PORT: String(port) });
const config = {
  ...base,
  host: '127.0.0.1',
  allowedHosts: base.allowedHosts.length ? base.allowedHosts : [codeHost.origin],
  token: base.token ?? operatorToken(base.dataDir),
};
const site = await startSiteServer({ config });
console.log(`Tessaly is served at ${site.url}/  (Ctrl-C to stop)`);
console.log(`Adding from ${config.allowedHosts.join(', ')}; try ${repos.slice(0, 3).join(', ')}.`);
console.log(`Remove needs the token in ${join(base.dataDir, 'admin-token')} (server/README.md).`);
const stop = () => {
  Promise.all([site.close(), codeHost.close()]).then(() => process.exit(0));
};
process.once('SIGINT', stop);
process.once('SIGTERM', stop);
