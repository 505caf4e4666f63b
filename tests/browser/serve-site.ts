import 'vitest';
import type { TestProject } from 'vitest/node';
import { startStaticServer } from '../../testkit/static-server.ts';

declare module 'vitest' {
  export interface ProvidedContext {
    siteUrl: string;
  }
}

// Serves the built site (and the test fixtures under /tests/) on a loopback port for the whole run.
export default async function setup(project: TestProject) {
  const server = await startStaticServer({
    root: 'build/site',
    extraRoots: { '/tests/': 'build/tests' },
    port: 0,
  });
  project.provide('siteUrl', server.url);
  return () => server.close();
}
