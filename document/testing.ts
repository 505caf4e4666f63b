// Helpers for tests that compare the complexity timeline with the spelled-out table.
import type { ComplexityTimeline } from './complexity.ts';
import type { FullComplexityEntry } from './types.ts';

/** Every commit's entry of the spelled-out form, read through the timeline's lookup. */
export function spelledOut(timeline: ComplexityTimeline, unitCount: number): FullComplexityEntry[] {
  return Array.from({ length: timeline.length }, (_, i) => {
    const entry: FullComplexityEntry = {};
    for (let u = 0; u < unitCount; u++) {
      const triple = timeline.tripleAt(u, i);
      if (triple) entry[String(u)] = triple;
    }
    return entry;
  });
}
