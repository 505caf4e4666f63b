import { mkdir } from 'node:fs/promises';
import { buildSceneFixture } from '../../testkit/scene-fixture.ts';
import { buildPageFixtures } from './page-fixtures.ts';

// Builds the fixture pages the browser tests open under /tests/; each suite adds its own entry here.
await mkdir('build/tests', { recursive: true });
await buildPageFixtures();
await buildSceneFixture();
