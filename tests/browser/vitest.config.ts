import { defineConfig } from 'vitest/config';

// Browser tests drive Debian's chromium through playwright-core against the built site on loopback.
export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.ts'],
    globalSetup: ['tests/browser/serve-site.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
