import js from '@eslint/js';
import tseslint from 'typescript-eslint';

// The viewer's layers import downwards only: document ← model ← scene ← page, with lib below
// the page. Each entry names a layer's files and the folders above it that they may not reach.
const LAYERS = [
  { files: ['document/**'], above: ['viewer'] },
  { files: ['viewer/model/**'], above: ['scene', 'lib', 'page'] },
  { files: ['viewer/scene/**'], above: ['lib', 'page'] },
  { files: ['viewer/lib/**'], above: ['page'] },
];

const layerRules = LAYERS.map(({ files, above }) => ({
  files,
  rules: {
    'no-restricted-imports': [
      'error',
      {
        patterns: above.map((folder) => ({
          group: [`**/${folder}/**`, `**/${folder}`],
          message: `This layer sits below ${folder}/: move the shared piece down instead.`,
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
