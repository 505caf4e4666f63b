import { hexToRgb, type RGB } from './colour.ts';

/** The scene's own colours, re-read from the page style when the theme changes. */
export interface SceneTheme {
  ink: RGB;
  gold: RGB;
}

export function defaultTheme(): SceneTheme {
  return { ink: [37, 49, 58], gold: [201, 147, 46] };
}

/** `--canvas-ink` is three decimal components, "37, 49, 58"; anything else is ignored. */
export function parseInk(value: string): RGB | null {
  const parts = value.trim().split(',');
  if (parts.length !== 3) return null;
  const rgb = parts.map((p) => (/^\s*-?\d+\s*$/.test(p) ? parseInt(p, 10) : NaN));
  return rgb.every(Number.isFinite) ? [rgb[0], rgb[1], rgb[2]] : null;
}

/** `--gold` is "#" and six hex digits; a short form is ignored. */
export function parseGold(value: string): RGB | null {
  return hexToRgb(value.trim());
}
