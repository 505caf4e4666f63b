// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { createScene, type SceneDocument } from './scene.ts';

const doc = {
  units: [{ id: 'a.rs', area: 'core' }],
  areas: ['core', 'tests', 'docs', 'tooling'].map((name) => ({
    name,
    label: name,
    color: '#3a8ea0',
    r: 58,
    jitter: 22,
    heads: 1,
    L: 2,
  })),
  commits: [],
  signature: { hours: [] },
  complexity: [],
  correction: {},
} as unknown as SceneDocument;

describe('createScene', () => {
  it('refuses to start without WebGL2', () => {
    const stage = document.createElement('div');
    const cv = document.createElement('canvas');
    cv.getContext = (() => null) as typeof cv.getContext;
    const tx = document.createElement('canvas');
    stage.append(cv, tx);
    expect(() =>
      createScene(
        cv,
        tx,
        stage,
        doc,
        () => {},
        () => {},
      ),
    ).toThrow(new Error('This viewer needs WebGL2.'));
  });
});
