import { readFileSync } from 'node:fs';

// Lets vitest import shader sources as strings, as the esbuild bundle does.
export function glslAsText() {
  return {
    name: 'glsl-as-text',
    load(id: string) {
      if (/\.(glsl|vert|frag)$/.test(id)) {
        return `export default ${JSON.stringify(readFileSync(id, 'utf8'))};`;
      }
      return null;
    },
  };
}
