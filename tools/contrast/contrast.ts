// Contrast of the page's text colours, computed from the theme's style variables: the ratio of
// relative luminances (sRGB) of a text colour and the surface it lies on, translucent layers
// composited from the bottom up.

export type Rgb = readonly [number, number, number];
export type Rgba = readonly [number, number, number, number];
export type Theme = Readonly<Record<string, string>>;

/** The declarations of the first top-level rule whose selector is exactly `selector`. */
export function ruleVariables(css: string, selector: string): Record<string, string> {
  const out: Record<string, string> = {};
  const body = topLevelRules(stripComments(css)).find((r) => r.selector === selector)?.body;
  if (body === undefined) return out;
  for (const m of body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) out[m[1]] = m[2].trim();
  return out;
}

/** The light theme (`:root`) and the dark one (`:root` overlaid with `:root.dark`). */
export function themes(css: string): { light: Theme; dark: Theme } {
  const light = ruleVariables(css, ':root');
  return { light, dark: { ...light, ...ruleVariables(css, ':root.dark') } };
}

function stripComments(css: string): string {
  return css.replace(/\/\*[\s\S]*?\*\//g, '');
}

/** Top-level rules with their selector and the text between their braces (at-rules included). */
function topLevelRules(css: string): { selector: string; body: string }[] {
  const rules: { selector: string; body: string }[] = [];
  let depth = 0;
  let start = 0;
  let open = 0;
  for (let i = 0; i < css.length; i++) {
    if (css[i] === '{') {
      if (depth === 0) open = i;
      depth++;
    } else if (css[i] === '}') {
      depth--;
      if (depth === 0) {
        rules.push({ selector: css.slice(start, open).trim(), body: css.slice(open + 1, i) });
        start = i + 1;
      }
    }
  }
  return rules;
}

/** "#rgb", "#rrggbb" or "#rrggbbaa" as 0..255 components and an alpha of 0..1. */
export function parseHex(value: string): Rgba {
  const hex = value.trim().replace(/^#/, '');
  const full = hex.length === 3 || hex.length === 4 ? [...hex].map((c) => c + c).join('') : hex;
  if (!/^[0-9a-f]{6}([0-9a-f]{2})?$/i.test(full)) throw new Error(`not a colour: ${value}`);
  const at = (i: number) => parseInt(full.slice(i, i + 2), 16);
  return [at(0), at(2), at(4), full.length === 8 ? at(6) / 255 : 1];
}

/** A layer of a surface: a variable, or a variable mixed with transparent at a share. */
export type Layer = string | { mix: string; share: number };

function layerColour(theme: Theme, layer: Layer): Rgba {
  const name = typeof layer === 'string' ? layer : layer.mix;
  const value = theme[name];
  if (value === undefined) throw new Error(`no variable ${name}`);
  const [r, g, b, a] = parseHex(value);
  return typeof layer === 'string' ? [r, g, b, a] : [r, g, b, a * layer.share];
}

/** Layers composited bottom first; the bottom one is taken as opaque. */
export function surface(theme: Theme, layers: readonly Layer[]): Rgb {
  let [r, g, b] = layerColour(theme, layers[0]);
  for (const layer of layers.slice(1)) {
    const [tr, tg, tb, a] = layerColour(theme, layer);
    r = tr * a + r * (1 - a);
    g = tg * a + g * (1 - a);
    b = tb * a + b * (1 - a);
  }
  return [r, g, b];
}

function channel(c: number): number {
  const s = c / 255;
  return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
}

export function luminance([r, g, b]: Rgb): number {
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

export function contrast(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** Every variable that a `color:` declaration of the style sheet names. */
export function textVariables(css: string): Set<string> {
  const names = new Set<string>();
  for (const m of stripComments(css).matchAll(/(?:^|[\s;{])color\s*:\s*([^;}]+)/g)) {
    for (const v of m[1].matchAll(/var\((--[\w-]+)/g)) names.add(v[1]);
  }
  return names;
}
