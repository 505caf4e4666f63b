// Reading a measurement document: the acceptance test, unwrapping of the HTML carrier, and
// the normalisation every reader relies on.
import { spreadAreaColours } from './area-colours.ts';
import { complexityTimeline } from './complexity.ts';
import {
  isRecord,
  repairAreas,
  repairCommit,
  repairCorrection,
  repairHours,
  repairUnits,
} from './repair.ts';
import type { Area, Measurement, NormalisedMeasurement } from './types.ts';

export type * from './types.ts';
export { ComplexityTimeline } from './complexity.ts';

/** Something that can parse an HTML page, such as the browser's DOMParser. */
export interface HtmlParser {
  parseFromString(
    text: string,
    type: 'text/html',
  ): { getElementById(id: string): { textContent: string | null } | null };
}

/** Either a parser object or a function giving the `doc` element's text (null when absent). */
export type HtmlReader = HtmlParser | ((html: string) => string | null);

const OLD_TOOLING_COLOUR = '#9aa0a6';
const TOOLING_COLOUR = '#8c6f58';

// The summary blocks only need to be there; a falsy placeholder means the producer left them out.
function present(value: unknown): boolean {
  return value !== undefined && value !== null && value !== false && value !== 0 && value !== '';
}

function isNamedArea(area: unknown): boolean {
  return isRecord(area) && typeof area.name === 'string';
}

/**
 * Whether a parsed JSON value is shaped enough to be taken in as a measurement document: what
 * normalising cannot make drawable (commits that are not records, no area with a name) is
 * refused here; everything else is repaired on load.
 */
export function isAcceptable(value: unknown): value is Measurement {
  if (!isRecord(value)) return false;
  return (
    typeof value.repo === 'string' &&
    Array.isArray(value.commits) &&
    value.commits.length > 0 &&
    value.commits.every(isRecord) &&
    Array.isArray(value.units) &&
    Array.isArray(value.areas) &&
    value.areas.some(isNamedArea) &&
    Array.isArray(value.complexity) &&
    present(value.signature) &&
    present(value.correction) &&
    present(value.quality) &&
    present(value.validation)
  );
}

function defaultReader(): HtmlReader | null {
  const Parser = (globalThis as { DOMParser?: new () => HtmlParser }).DOMParser;
  return Parser ? new Parser() : null;
}

function docElementText(html: string, reader: HtmlReader): string {
  if (typeof reader === 'function') return (reader(html) ?? '').trim();
  const element = reader.parseFromString(html, 'text/html').getElementById('doc');
  return (element?.textContent ?? '').trim();
}

/**
 * Takes a text (JSON, or an HTML page carrying the JSON in its `doc` element) and returns the
 * document with its JSON text when it passes the acceptance test, else null. Nothing is
 * normalised here.
 */
export function readDocument(
  text: string,
  parseHtml?: HtmlReader,
): { doc: Measurement; json: string } | null {
  let json = text.trim();
  if (json.startsWith('<')) {
    const reader = parseHtml ?? defaultReader();
    if (!reader) return null;
    json = docElementText(json, reader);
  }
  let value: unknown;
  try {
    value = JSON.parse(json);
  } catch {
    return null;
  }
  return isAcceptable(value) ? { doc: value, json } : null;
}

/** The document of a text when it passes the acceptance test, else null. */
export function parseDocument(text: string, parseHtml?: HtmlReader): Measurement | null {
  return readDocument(text, parseHtml)?.doc ?? null;
}

function fixToolingColour(area: Area): Area {
  if (area.name === 'tooling' && typeof area.color === 'string') {
    if (area.color.toLowerCase() === OLD_TOOLING_COLOUR) return { ...area, color: TOOLING_COLOUR };
  }
  return area;
}

/**
 * The document every reader works on: every record repaired to its type (bad changes dropped,
 * unreadable figures absent), the old tooling colour replaced, area colours kept apart, and complexity as a timeline that
 * answers which triple unit u has after commit i. Returns a new document; the input is left as it
 * was.
 */
export function normalise(doc: Measurement): NormalisedMeasurement {
  const areas = spreadAreaColours(
    repairAreas(Array.isArray(doc.areas) ? doc.areas : []).map(fixToolingColour),
  );
  const units = repairUnits(Array.isArray(doc.units) ? doc.units : [], areas);
  const commits = (Array.isArray(doc.commits) ? doc.commits : []).map((commit) =>
    repairCommit(commit, units.length),
  );
  const entries: unknown[] = Array.isArray(doc.complexity) ? doc.complexity : [];
  const signature: Record<string, unknown> = isRecord(doc.signature) ? doc.signature : {};
  return {
    ...doc,
    units,
    areas,
    commits,
    signature: {
      ...(signature as unknown as Measurement['signature']),
      hours: repairHours(signature.hours),
    },
    correction: repairCorrection(doc.correction),
    complexity: complexityTimeline(
      entries,
      doc.complexity_as_changes === true,
      commits.length,
      units.length,
    ),
    complexity_as_changes: false,
  };
}
