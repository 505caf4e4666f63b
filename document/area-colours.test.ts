import { describe, expect, test } from 'vitest';
import { MIN_DISTANCE, oklab, spreadAreaColours } from './area-colours.ts';
import type { Area } from './types.ts';

const area = (name: string, color: string): Area => ({
  name,
  label: name,
  color,
  r: 58,
  jitter: 10,
  heads: 1,
  L: 2,
});

const apart = (areas: readonly Area[]) => {
  let closest = Infinity;
  areas.forEach((a, i) =>
    areas.slice(i + 1).forEach((b) => {
      const [p, q] = [oklab(a.color)!, oklab(b.color)!];
      closest = Math.min(closest, Math.hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]));
    }),
  );
  return closest;
};

describe('area colours', () => {
  // Six code areas as a producer colours them (two blues, two greens), then the named kinds.
  const crowded = [
    area('core', '#3a8ea0'),
    area('api', '#2f6f9f'),
    area('cli', '#7d5fb8'),
    area('io', '#4f9c8a'),
    area('fmt', '#5c8fb0'),
    area('net', '#8a6fa0'),
    area('tests', '#5a9a5c'),
    area('docs', '#c9932e'),
    area('tooling', '#8c6f58'),
  ];

  test('end at a clear distance from each other, the first area and the kinds unchanged', () => {
    const spread = spreadAreaColours(crowded);
    expect(apart(crowded)).toBeLessThan(MIN_DISTANCE);
    expect(apart(spread)).toBeGreaterThanOrEqual(MIN_DISTANCE);
    for (const i of [0, 6, 7, 8]) expect(spread[i].color).toBe(crowded[i].color);
    // a colour already clear of the others stays
    expect(spread[2].color).toBe('#7d5fb8');
    expect(spread.map((a) => a.name)).toEqual(crowded.map((a) => a.name));
  });

  test.each([
    ['colours far apart', [area('core', '#3a8ea0'), area('docs', '#c9932e')]],
    ['an unreadable colour', [area('core', '#3a8ea0'), area('x', 'teal')]],
    ['no areas', []],
  ])('%s are left as they are', (_, areas) => {
    expect(spreadAreaColours(areas)).toEqual(areas);
  });

  test('a kind that comes after a look-alike code area keeps its colour; the code area moves', () => {
    const spread = spreadAreaColours([
      area('core', '#3a8ea0'),
      area('lib', '#5a9a5d'),
      area('tests', '#5a9a5c'),
    ]);
    expect(spread.map((a) => a.color)).toEqual(['#3a8ea0', '#c1587d', '#5a9a5c']);
  });
});
