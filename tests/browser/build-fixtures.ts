import { mkdir } from 'node:fs/promises';
import { buildSceneFixture } from './fixtures/scene/build.ts';
import { buildPageFixtures } from './page-fixtures.ts';

// Builds the fixture pages the browser tests open under /tests/; each suite adds its own entry here.
await mkdir('build/tests', { recursive: true });
await buildPageFixtures();
await buildSceneFixture();
