// Half-up rounding for values that are exact halves on paper but may land a hair below in
// binary (1.15 * 10 is 11.499999999999998). The tolerance is far below any real fraction
// these values can have.
const TOLERANCE = 1e-9;

/** Nearest integer, halves up (towards +infinity, also for negative values). */
export function roundHalfUp(x: number): number {
  return Math.floor(x + 0.5 + TOLERANCE);
}

/** One decimal, halves up. */
export function roundOneDecimal(x: number): number {
  return roundHalfUp(x * 10) / 10;
}
