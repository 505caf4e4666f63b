// Starts the public site's server with the operator's settings (see server/README.md).
import { startSiteServer } from './app.ts';
import { readConfig } from './config.ts';

let config;
try {
  config = readConfig();
} catch (error) {
  console.error(`tessaly server: ${error instanceof Error ? error.message : String(error)}`);
  process.exit(2);
}
const site = await startSiteServer({ config });
console.log(
  `Tessaly is served at ${site.url}/  (adding ${config.allowedHosts.length ? `from ${config.allowedHosts.join(', ')}` : 'off'}; Ctrl-C to stop)`,
);
const stop = () => {
  site.close().then(() => process.exit(0));
};
process.once('SIGINT', stop);
process.once('SIGTERM', stop);
