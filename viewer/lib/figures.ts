// Reading figures out of a document that may lack them: a dropped or measured document can hold
// anything where a number belongs, and the panels show "—" rather than NaN for it.

/** The value when it is a finite number, else null. */
export function figure(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

/** The object itself when the value is a plain object, else an empty one. */
export function record(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : {};
}
