// The two typefaces, as WOFF2 files split by Unicode range, taken from their npm packages.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

interface Family {
  pkg: string;
  family: string;
  faces: { weight: number; style: 'normal' | 'italic' }[];
  subsets: string[];
}

export const FAMILIES: Family[] = [
  {
    pkg: 'instrument-sans',
    family: 'Instrument Sans',
    faces: [
      { weight: 400, style: 'normal' },
      { weight: 500, style: 'normal' },
      { weight: 600, style: 'normal' },
      { weight: 400, style: 'italic' },
    ],
    subsets: ['latin-ext', 'latin'],
  },
  {
    pkg: 'jetbrains-mono',
    family: 'JetBrains Mono',
    faces: [
      { weight: 400, style: 'normal' },
      { weight: 500, style: 'normal' },
    ],
    // Wider subsets first: where ranges overlap, the later face wins.
    subsets: ['cyrillic-ext', 'cyrillic', 'greek', 'vietnamese', 'latin-ext', 'latin'],
  },
];

export interface FontFile {
  /** File name under /fonts/. */
  name: string;
  source: string;
}

const ROOT = fileURLToPath(new URL('../../', import.meta.url));

function packageDir(pkg: string): string {
  return join(ROOT, 'node_modules', '@fontsource', pkg);
}

function unicodeRanges(pkg: string): Record<string, string> {
  return JSON.parse(readFileSync(join(packageDir(pkg), 'unicode.json'), 'utf8'));
}

export function fontFiles(): FontFile[] {
  return FAMILIES.flatMap(({ pkg, faces, subsets }) =>
    subsets.flatMap((subset) =>
      faces.map(({ weight, style }) => {
        const name = `${pkg}-${subset}-${weight}-${style}.woff2`;
        return { name, source: join(packageDir(pkg), 'files', name) };
      }),
    ),
  );
}

/** The @font-face rules; `url` gives the address of each file. */
export function fontsCss(url: (file: FontFile) => string): string {
  const files = new Map(fontFiles().map((file) => [file.name, file]));
  const rules: string[] = [];
  for (const { pkg, family, faces, subsets } of FAMILIES) {
    const ranges = unicodeRanges(pkg);
    for (const subset of subsets) {
      for (const { weight, style } of faces) {
        const file = files.get(`${pkg}-${subset}-${weight}-${style}.woff2`)!;
        rules.push(
          `@font-face{font-family:'${family}';font-style:${style};font-display:swap;` +
            `font-weight:${weight};src:url(${url(file)}) format('woff2');` +
            `unicode-range:${ranges[subset]}}`,
        );
      }
    }
  }
  return `${rules.join('\n')}\n`;
}

/** The licence texts to serve beside the fonts. */
export function fontLicences(): { name: string; source: string }[] {
  return FAMILIES.map(({ pkg }) => ({
    name: `LICENSE-${pkg}.txt`,
    source: join(packageDir(pkg), 'LICENSE'),
  }));
}
