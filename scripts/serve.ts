import { startStaticServer } from './static-server.ts';

// Serves the built site on loopback for viewing without the desktop host.
const port = Number(process.env.PORT ?? 8417);
const server = await startStaticServer({ root: 'build/site', port });
console.log(`Tessaly is served at ${server.url}/  (Ctrl-C to stop)`);
