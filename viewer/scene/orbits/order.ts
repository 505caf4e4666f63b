import type { OrbitState } from './orbit.ts';

/** One orbit of the frame with the depth of its head point. */
export interface DepthEntry {
  u: number;
  o: OrbitState;
  depth: number;
}

/**
 * Sorts the first `count` entries farthest first, in place and without allocating; equal depths
 * keep their order (the orbit map's), so ties never flicker from frame to frame.
 */
export function sortFarthestFirst(entries: DepthEntry[], count: number): void {
  for (let i = 1; i < count; i++) {
    const e = entries[i];
    let j = i - 1;
    while (j >= 0 && entries[j].depth < e.depth) {
      entries[j + 1] = entries[j];
      j--;
    }
    entries[j + 1] = e;
  }
}
