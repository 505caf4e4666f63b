import { mkdir } from 'node:fs/promises';

// Builds the fixture pages the browser tests open under /tests/; each suite adds its own entry here.
await mkdir('build/tests', { recursive: true });
