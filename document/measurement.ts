// Reading a measurement document: the acceptance test, unwrapping of the HTML carrier, and
// the normalisation every reader relies on.
import type {
  Area,
  ComplexityEntry,
  FullComplexityEntry,
  Measurement,
  NormalisedMeasurement,
  Triple,
} from './types.ts';

export type * from './types.ts';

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

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The summary blocks only need to be there; a falsy placeholder means the producer left them out.
function present(value: unknown): boolean {
  return value !== undefined && value !== null && value !== false && value !== 0 && value !== '';
}

/** Whether a parsed JSON value is shaped enough to be taken in as a measurement document. */
export function isAcceptable(value: unknown): value is Measurement {
  if (!isRecord(value)) return false;
  return (
    typeof value.repo === 'string' &&
    Array.isArray(value.commits) &&
    value.commits.length > 0 &&
    Array.isArray(value.units) &&
    Array.isArray(value.areas) &&
    value.areas.length > 0 &&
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
 * document when it passes the acceptance test, else null. Nothing is normalised here.
 */
export function parseDocument(text: string, parseHtml?: HtmlReader): Measurement | null {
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
  return isAcceptable(value) ? value : null;
}

function fixToolingColour(area: Area): Area {
  if (area.name === 'tooling' && typeof area.color === 'string') {
    if (area.color.toLowerCase() === OLD_TOOLING_COLOUR) return { ...area, color: TOOLING_COLOUR };
  }
  return area;
}

function fullForm(changes: readonly (ComplexityEntry | null | undefined)[]): FullComplexityEntry[] {
  const running = new Map<string, Triple>();
  return changes.map((entry) => {
    if (isRecord(entry)) {
      for (const [key, triple] of Object.entries(entry)) {
        if (triple === null) running.delete(key);
        else running.set(key, triple as Triple);
      }
    }
    return Object.fromEntries(running);
  });
}

/**
 * The document every reader works on: the old tooling colour replaced, complexity in full form.
 * Returns a new document; the input is left as it was.
 */
export function normalise(doc: Measurement): NormalisedMeasurement {
  const complexity = Array.isArray(doc.complexity) ? doc.complexity : [];
  return {
    ...doc,
    areas: doc.areas.map(fixToolingColour),
    complexity:
      doc.complexity_as_changes === true
        ? fullForm(complexity)
        : (complexity as FullComplexityEntry[]).slice(),
    complexity_as_changes: false,
  };
}
