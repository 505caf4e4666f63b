/** A unit that changed together with another, and in how many commits. */
export interface Partner {
  unit: number;
  times: number;
}

const MAX_PARTNERS = 6;

/**
 * The units most often changed in the same commits as `u` among commits 0..k-1, keeping only
 * those `keep` accepts; ties keep the order in which units were first counted.
 */
export function partnersOf(
  commits: readonly { changes: readonly (readonly number[])[] }[],
  u: number,
  k: number,
  keep: (unit: number) => boolean,
): Partner[] {
  const counts = new Map<number, number>();
  for (let c = 0; c < k; c++) {
    const changes = commits[c].changes;
    if (!changes.some((ch) => ch[0] === u)) continue;
    for (const ch of changes) {
      if (ch[0] !== u) counts.set(ch[0], (counts.get(ch[0]) ?? 0) + 1);
    }
  }
  const list: Partner[] = [];
  for (const [unit, times] of counts) if (keep(unit)) list.push({ unit, times });
  // Array sort is stable, so equal counts keep their first-counted order.
  list.sort((a, b) => b.times - a.times);
  return list.slice(0, MAX_PARTNERS);
}
