// Turns a served page into one self-contained file: scripts, styles, fonts and pictures inline.
import { inlineScriptSource, inlineStyleSource } from '../../site/html.ts';

const TYPES: Record<string, string> = {
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.css': 'text/css',
  '.js': 'text/javascript',
};

export function dataUrl(path: string, bytes: Uint8Array): string {
  const ext = path.slice(path.lastIndexOf('.'));
  return `data:${TYPES[ext] ?? 'application/octet-stream'};base64,${Buffer.from(bytes).toString('base64')}`;
}

/** Reads a served file by its absolute path ("/assets/tessaly.css"), or undefined. */
export type SiteReader = (path: string) => Uint8Array | undefined;

/** Same-origin url(/...) references of a style sheet become data URLs. */
export function inlineCssUrls(css: string, read: SiteReader): string {
  return css.replace(/url\((['"]?)(\/[^'")]+)\1\)/g, (whole, _q, path: string) => {
    const bytes = read(path);
    return bytes ? `url(${dataUrl(path, bytes)})` : whole;
  });
}

const attr = (tag: string, name: string) =>
  new RegExp(`\\s${name}="([^"]*)"`).exec(tag)?.[1] ?? null;

/**
 * Replaces the page's same-origin style sheets, scripts and icon with their contents. References
 * that cannot be found are reported and left as they are.
 */
export function inlinePage(html: string, read: SiteReader, warn = console.warn): string {
  const text = (path: string) => {
    const bytes = read(path);
    if (!bytes) warn(`pagebuild: ${path} not found for the one-page form`);
    return bytes ? Buffer.from(bytes).toString('utf8') : undefined;
  };
  return html
    .replace(/<link\b[^>]*>/g, (tag) => {
      const href = attr(tag, 'href');
      const rel = attr(tag, 'rel');
      if (!href?.startsWith('/')) return tag;
      if (rel === 'stylesheet') {
        const css = text(href);
        return css === undefined
          ? tag
          : `<style>${inlineStyleSource(inlineCssUrls(css, read))}</style>`;
      }
      if (rel === 'icon') {
        const bytes = read(href);
        return bytes ? tag.replace(`href="${href}"`, `href="${dataUrl(href, bytes)}"`) : tag;
      }
      return tag;
    })
    .replace(/<script\b([^>]*)\ssrc="(\/[^"]+)"([^>]*)><\/script>/g, (tag, before, src, after) => {
      const js = text(src);
      return js === undefined ? tag : `<script${before}${after}>${inlineScriptSource(js)}</script>`;
    });
}
