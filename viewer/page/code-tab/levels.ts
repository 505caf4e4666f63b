// The three levels a judged value of the Code tab can have, and the rules that give them.

export type Level = 'ok' | 'watch' | 'high';

export const PILL: Record<Level, string> = { ok: 'usual', watch: 'check', high: 'high' };

/** The fixed limit on paths through a function, and how far past it is worth a check. */
export const COMPLEXITY_LIMIT = 10;
const COMPLEXITY_WATCH = 15;

/** Lower is better: usual up to the controls' high, a check up to half as far again past it. */
export function lowerIsBetter(value: number, high: number): Level {
  if (value <= high) return 'ok';
  return value <= high + Math.abs(high) / 2 ? 'watch' : 'high';
}

/** Higher is better: usual down to the controls' low, a check down to two thirds of it. */
export function higherIsBetter(value: number, low: number): Level {
  if (value >= low) return 'ok';
  // value >= low / 1.5, multiplied out: the quotient lands a hair off on values like 0.033.
  return value * 1.5 >= low ? 'watch' : 'high';
}

export function complexityLevel(value: number): Level {
  if (value <= COMPLEXITY_LIMIT) return 'ok';
  return value <= COMPLEXITY_WATCH ? 'watch' : 'high';
}

export interface Summary {
  value: string;
  note: string;
}

/**
 * The summary of the tree's judged rows. Rows without a level (the document lacks the value or
 * the controls lack its range) are neither usual nor flagged; with none judged there is nothing
 * to sum up.
 */
export function summarise(rows: readonly { label: string; level: Level | null }[]): Summary {
  if (rows.every((r) => r.level === null)) return { value: '—', note: '' };
  const named = (level: Level) =>
    rows
      .filter((r) => r.level === level)
      .map((r) => r.label.toLowerCase())
      .join(', ');
  const high = named('high');
  const watch = named('watch');
  const parts = [high && `High: ${high}.`, watch && `Check: ${watch}.`].filter(Boolean);
  const usual = rows.filter((r) => r.level === 'ok').length;
  return {
    value: `${usual} of ${rows.length} usual`,
    note: parts.length ? parts.join(' ') : 'All inside the range of the human-written controls.',
  };
}
