// The code panel module: the panel and the readers that feed it.
export { createCodePanel, type CodePanel } from './panel.ts';
export { hostCodeReader, staticCodeReader, type CodeReader } from './readers.ts';
