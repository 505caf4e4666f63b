// Escaping for the pieces the page build writes into HTML.

/** Text or an attribute value, safe inside either. */
export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/**
 * JSON for the inside of a script element: "<", ">" and "&" become escapes so no text from a
 * document can end the element or open a comment; U+2028 and U+2029 are escaped as well.
 * The result parses to the same value.
 */
export function embedJson(value: unknown): string {
  return JSON.stringify(value)
    .replace(/</g, '\\u003c')
    .replace(/>/g, '\\u003e')
    .replace(/&/g, '\\u0026')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029');
}

/** A script's source inlined into a page: nothing in it may close the element. */
export function inlineScriptSource(source: string): string {
  return source.replace(/<\/(script)/gi, '<\\/$1').replace(/<!--/g, '<\\!--');
}

/** A style sheet inlined into a page. */
export function inlineStyleSource(source: string): string {
  return source.replace(/<\/(style)/gi, '<\\/$1');
}

const BLOCK = 'p|figcaption|dd|dt|li|h[1-6]|section|div|ul|dl|figure|article';

/** Drops the source formatting of a fragment so its texts read exactly as written. */
export function compactFragment(html: string): string {
  return html
    .replace(/<!--(?![^>]*:)[\s\S]*?-->/g, '')
    .replace(/\s+/g, ' ')
    .replace(/>\s+</g, '><')
    .replace(new RegExp(`(<(?:${BLOCK})(?:\\s[^>]*)?>)\\s+`, 'g'), '$1')
    .replace(new RegExp(`\\s+(</(?:${BLOCK})>)`, 'g'), '$1')
    .trim();
}
