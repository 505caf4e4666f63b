import { describe, expect, it } from 'vitest';
import { roundHalfUp, roundOneDecimal } from './rounding.ts';

describe('half-up rounding', () => {
  it.each([
    [2.5, 3],
    [-2.5, -2],
    [-2.6, -3],
    [97.49999999999999, 98],
    [97.4999, 97],
  ])('%d to the nearest integer is %i', (x, rounded) => {
    expect(roundHalfUp(x)).toBe(rounded);
  });

  it.each([
    [0.05, 0.1],
    [1.15, 1.2],
    [1.25, 1.3],
    [2.35, 2.4],
    [2.75, 2.8],
    [1.14, 1.1],
    [3.4 / 2, 1.7],
  ])('%d to one decimal is %d', (x, rounded) => {
    expect(roundOneDecimal(x)).toBe(rounded);
  });
});
