import js from '@eslint/js';
import tseslint from 'typescript-eslint';

// The viewer's layers import downwards only: document ← model ← scene ← page, with lib below
// the page. Each entry names a layer's files and the folders they may not reach.
const LAYERS = [
  { files: ['document/**'], above: ['viewer'] },
  // The site's server writes its pages with the site library, never with the build tool; both
  // share the viewer's pure pieces below the page, never the page itself.
  { files: ['server/**', 'site/**'], above: ['tools', 'page'] },
  // Tests and benchmarks share their helpers through testkit/, never each other.
  { files: ['tests/**'], above: ['scripts'] },
  { files: ['scripts/**'], above: ['tests'] },
  { files: ['viewer/model/**'], above: ['scene', 'lib', 'page'] },
  { files: ['viewer/scene/**'], above: ['lib', 'page'] },
  { files: ['viewer/lib/**'], above: ['page'] },
  // The host bridge's types and command names, below everything that calls the host.
  { files: ['viewer/host/**'], above: ['model', 'scene', 'lib', 'page'] },
];

const layerRules = LAYERS.map(({ files, above }) => ({
  files,
  rules: {
    'no-restricted-imports': [
      'error',
      {
        patterns: above.map((folder) => ({
          group: [`**/${folder}/**`, `**/${folder}`],
          message: `Not from ${folder}/ here: move the shared piece where both may reach it.`,
        })),
      },
    ],
  },
}));

export default tseslint.config(
  { ignores: ['node_modules/', 'build/', 'test-artifacts/', 'assets/corpus/', 'engine/'] },
  js.configs.recommended,
  ...tseslint.configs.strict,
  {
    rules: {
      '@typescript-eslint/no-non-null-assertion': 'off',
    },
  },
  ...layerRules,
);
