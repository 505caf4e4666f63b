// The stops of the speed slider: quarter steps up to 6× (the default 1× among them), then
// faster speeds for long histories, where several commits are applied in one frame.

const QUARTERS = Array.from({ length: 24 }, (_, i) => (i + 1) / 4);
const FAST = [8, 10, 12, 16, 20, 30, 40, 60, 80, 120, 160, 240, 320, 480];

export const SPEEDS: readonly number[] = [...QUARTERS, ...FAST];

export const DEFAULT_SPEED = 1;

/** The speed at a slider position; positions outside the stops are clamped. */
export function speedAt(stop: number): number {
  const i = Math.max(0, Math.min(SPEEDS.length - 1, Math.round(stop) || 0));
  return SPEEDS[i];
}

/** The slider position of a speed, or of the nearest stop below it. */
export function stopOf(speed: number): number {
  let stop = 0;
  SPEEDS.forEach((s, i) => {
    if (s <= speed) stop = i;
  });
  return stop;
}

/** "1×", "1.25×", "480×". */
export function speedText(speed: number): string {
  return `${speed}×`;
}
