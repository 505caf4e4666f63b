import type { RGB } from '../colour.ts';

const COOL: RGB = [112, 122, 128];
/** The hot end of the ramp; also the colour of every complexity halo. */
export const HOT: RGB = [176, 80, 62];

/** 0 at CC 8 or less, 1 at CC 40 or more. */
export function complexityLevel(cc: number): number {
  return Math.min(1, Math.max(0, (cc - 8) / 32));
}

/** Colour of peak cyclomatic complexity, from cool at CC 8 to hot at CC 40. */
export function complexityRamp(cc: number): [number, number, number] {
  const l = complexityLevel(cc);
  return [
    Math.round(COOL[0] + (HOT[0] - COOL[0]) * l),
    Math.round(COOL[1] + (HOT[1] - COOL[1]) * l),
    Math.round(COOL[2] + (HOT[2] - COOL[2]) * l),
  ];
}

// Peak complexity is a whole number, so the frame loop reads the ramp from a table.
const TABLE: RGB[] = Array.from({ length: 41 }, (_, cc) => complexityRamp(cc));

/** The ramp colour without allocating, for whole values; the table entry must not be changed. */
export function rampColour(cc: number): RGB {
  if (cc <= 0) return TABLE[0];
  if (cc >= 40) return TABLE[40];
  return Number.isInteger(cc) ? TABLE[cc] : complexityRamp(cc);
}
