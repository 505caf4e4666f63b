import { defineConfig } from 'vitest/config';
import { glslAsText } from './scripts/glsl-plugin.ts';

// Unit tests sit beside the modules they test; browser tests have their own config.
export default defineConfig({
  plugins: [glslAsText()],
  test: {
    include: [
      'document/**/*.test.ts',
      'viewer/**/*.test.ts',
      'scripts/**/*.test.ts',
      'tools/**/*.test.ts',
      'site/**/*.test.ts',
      'server/**/*.test.ts',
    ],
    environment: 'node',
  },
});
