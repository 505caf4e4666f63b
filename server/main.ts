// Starts the public site's server with the operator's settings (see server/README.md).
import { startSiteServer } from './app.ts';
import { readConfig, type ServerConfig } from './config.ts';

const stopWith = (error: unknown): never => {
  console.error(`tessaly server: ${error instanceof Error ? error.message : String(error)}`);
  process.exit(2);
};

let config: ServerConfig;
try {
  config = readConfig();
} catch (error) {
  config = stopWith(error);
}
const site = await startSiteServer({ config }).catch(stopWith);
console.log(
  `Tessaly is served at ${site.url}/  (adding ${config.allowedHosts.length ? `from ${config.allowedHosts.join(', ')}` : 'off'}; Ctrl-C to stop)`,
);
const stop = () => {
  site.close().then(() => process.exit(0));
};
process.once('SIGINT', stop);
process.once('SIGTERM', stop);
