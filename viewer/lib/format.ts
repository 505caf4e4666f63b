// Number and time formats shared by every panel. Timestamps are cut as written (author's own
// offset), never converted, so a commit reads the clock its author saw.
import { roundHalfUp, roundOneDecimal } from '../model/rounding.ts';

const grouping = new Intl.NumberFormat('en-US', { maximumFractionDigits: 20 });

/** What every format shows for a figure the document does not give as a finite number. */
export const ABSENT = '—';

function isFigure(n: unknown): n is number {
  return typeof n === 'number' && Number.isFinite(n);
}

/** English digit grouping: 25313 -> "25,313". */
export function count(n: number): string {
  return isFigure(n) ? grouping.format(n) : ABSENT;
}

/** The number in its shortest decimal form, as the document holds it. */
export function plain(n: number): string {
  return isFigure(n) ? String(n) : ABSENT;
}

/** One decimal, halves up: 4.25 -> "4.3", 4 -> "4.0". */
export function oneDecimal(n: number): string {
  return roundOneDecimal(n).toFixed(1);
}

/** A share in whole percent. Rounded at 12 significant digits first so 0.285 gives 29, not 28. */
export function wholePercent(share: number): number {
  return Math.round(Number((share * 100).toPrecision(12))) || 0;
}

/** A share as a whole percent, then a blank and "%". */
export function percent(share: number): string {
  return isFigure(share) ? `${wholePercent(share)} %` : ABSENT;
}

/** As a percent, with "+" before a share of 0 or more; a negative share keeps its "-" even at 0. */
export function signedPercent(share: number): string {
  if (share >= 0) return `+${percent(share)}`;
  const whole = wholePercent(share);
  return whole === 0 ? '-0 %' : `${whole} %`;
}

export type Range = readonly [low: number, high: number];

/** "25–79", "3 %–19 %", "4" when both ends are equal, "-5 % to +55 %" when low is below 0. */
export function range([low, high]: Range, format: (n: number) => string): string {
  if (low === high) return format(low);
  return `${format(low)}${low < 0 ? ' to ' : '–'}${format(high)}`;
}

/** The number in the given format, or "—" when the document has none there. */
export function orDash(value: number | null, format: (n: number) => string): string {
  return value === null ? '—' : format(value);
}

/** Days in a year, leap years averaged in: long spans read in years past this. */
const YEAR_DAYS = 365.25;

const groupingOneDecimal = new Intl.NumberFormat('en-US', {
  minimumFractionDigits: 1,
  maximumFractionDigits: 1,
});

/** A figure with one decimal, halves up, and English grouping: 3204 -> "3,204.0". */
function grouped1(n: number): string {
  return groupingOneDecimal.format(roundOneDecimal(n));
}

/** Years to one decimal, for spans of a year or more: "18.9 years". */
function years(days: number): string {
  return `${grouped1(days / YEAR_DAYS)} years`;
}

/** Minutes as "min", "h", "d", or years from a year on. */
export function duration(minutes: number): string {
  if (!isFigure(minutes)) return ABSENT;
  if (minutes < 60) return `${Math.round(minutes)} min`;
  if (minutes < 1440) return `${(minutes / 60).toFixed(1)} h`;
  const days = minutes / 1440;
  return days < YEAR_DAYS ? `${(minutes / 1440).toFixed(1)} d` : years(days);
}

/** A whole number of days: "1 day", "204 days", or years from a year on: "8.8 years". */
export function dayCount(days: number): string {
  if (!isFigure(days)) return ABSENT;
  return days < YEAR_DAYS ? counted(days, 'day') : years(days);
}

/** A line figure in whole lines, halves up: 2318.2 -> "2,318". */
export function wholeLines(n: number): string {
  return isFigure(n) ? count(roundHalfUp(n)) : ABSENT;
}

// Normalising leaves a timestamp that does not read as one empty; any other text is cut only
// when it starts like one.
const DATE_PART = /^\d{4}-\d{2}-\d{2}/;
const CLOCK_PART = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/;

/** YYYY-MM-DD of a timestamp. */
export function day(t: string): string {
  return DATE_PART.test(t) ? t.slice(0, 10) : ABSENT;
}

/** YYYY-MM-DD HH:MM of a timestamp. */
export function stamp(t: string): string {
  return CLOCK_PART.test(t) ? t.slice(0, 16).replace('T', ' ') : ABSENT;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "Aug 28, 2026" from the date part of a timestamp (or of a bare YYYY-MM-DD). */
export function longDate(t: string): string {
  if (!DATE_PART.test(t)) return ABSENT;
  const [y, m, d] = t.slice(0, 10).split('-');
  const month = MONTHS[Number(m) - 1] ?? m;
  return `${month} ${Number(d)}, ${y}`;
}

/** "HH:MM" of a timestamp. */
export function clock(t: string): string {
  return CLOCK_PART.test(t) ? t.slice(11, 16) : ABSENT;
}

/** Time between two timestamps (offsets honoured): hours under a day, days, years from a year. */
export function elapsed(from: string, to: string): string {
  const days = (Date.parse(to) - Date.parse(from)) / 86_400_000;
  if (!Number.isFinite(days)) return ABSENT;
  if (days < 1) return `${(days * 24).toFixed(1)} h`;
  return days < YEAR_DAYS ? `${days.toFixed(1)} days` : years(days);
}

/** First blank-separated word of a repository string, then its last "/" segment. */
export function shortName(repo: string): string {
  const word = repo.split(' ')[0];
  const name = word.slice(word.lastIndexOf('/') + 1);
  return name || repo;
}

const OWNER_AND_NAME = /^[A-Za-z0-9_.-]+\/[A-Za-z0-9_.-]+$/;
const CODE_HOST = 'https://github.com';

/** The code-hosting address of "owner/name", or nothing for a local folder name or a path. */
export function repoAddress(repo: string): string | null {
  const word = repo.split(' ')[0];
  return OWNER_AND_NAME.test(word) ? `${CODE_HOST}/${word}` : null;
}

/** A count with its noun, singular for exactly one: "1 file", "2 files", "1,204 hunks". */
export function counted(n: number, one: string, many = `${one}s`): string {
  return `${count(n)} ${n === 1 ? one : many}`;
}

/** A gap with its sign: "+60 min", or "-32 min" when the author's clock went backwards. */
export function signedDuration(minutes: number): string {
  return minutes < 0 ? `-${duration(-minutes)}` : `+${duration(minutes)}`;
}

/** A path of at most `max` characters, cut in the middle so its file name stays: "src/p…/a.rs". */
export function cutMiddle(path: string, max: number): string {
  const chars = [...path];
  if (chars.length <= max) return path;
  const slash = chars.lastIndexOf('/');
  const name = chars.slice(slash === -1 ? 0 : slash);
  if (name.length >= max - 1) return `…${chars.slice(chars.length - (max - 1)).join('')}`;
  return `${chars.slice(0, max - 1 - name.length).join('')}…${name.join('')}`;
}
