// The engine's relayed lines as the panel reads them: a step's count, a clone's percentage, or
// the start of a new step; and the time left, estimated from the share done so far.
import { roundHalfUp } from '../../model/rounding.ts';
import { count } from '../../lib/format.ts';

/** `step` names the step under way ("commits"); a new step starts its count and clock again. */
export type ProgressLine =
  | { kind: 'stage'; step: string; done: number; total: number }
  | { kind: 'cloning'; step: 'cloning'; percent: string };

const STAGE = /^\[\d\/\d\] (\S+) (\d+)\/(\d+)$/;
const CLONING = /^cloning (\d+(?:\.\d+)?)%$/;

export function readProgressLine(line: string): ProgressLine | null {
  const stage = STAGE.exec(line);
  if (stage) {
    return { kind: 'stage', step: stage[1], done: Number(stage[2]), total: Number(stage[3]) };
  }
  const cloning = CLONING.exec(line);
  if (cloning) return { kind: 'cloning', step: 'cloning', percent: cloning[1] };
  return null;
}

export function fractionOf(line: ProgressLine): number {
  if (line.kind === 'cloning') return Number(line.percent) / 100;
  return line.total === 0 ? 0 : line.done / line.total;
}

/** " · about 20 s left", " · about 5 min left", or "" while the share is too small to tell. */
export function timeLeft(fraction: number, elapsedSeconds: number): string {
  if (!(fraction > 0.03 && fraction < 1)) return '';
  const remaining = (elapsedSeconds * (1 - fraction)) / fraction;
  if (remaining < 90) return ` · about ${Math.max(5, 5 * roundHalfUp(remaining / 5))} s left`;
  return ` · about ${roundHalfUp(remaining / 60)} min left`;
}

/** The bar's text, the step's name first; `elapsedSeconds` is counted from the step's start. */
export function progressText(line: ProgressLine, elapsedSeconds: number): string {
  const suffix = timeLeft(fractionOf(line), elapsedSeconds);
  if (line.kind === 'cloning') return `cloning: ${line.percent} % downloaded${suffix}`;
  return `${line.step}: ${count(line.done)} of ${count(line.total)}${suffix}`;
}
