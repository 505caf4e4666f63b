import { mkdir } from 'node:fs/promises';
import { buildSceneFixture } from './fixtures/scene/build.ts';

// Builds the fixture pages the browser tests open under /tests/; each suite adds its own entry here.
await mkdir('build/tests', { recursive: true });
await buildSceneFixture();
