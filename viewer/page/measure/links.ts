// Inside the app a link to another origin opens in the system browser, never in the window.

/** Scheme and host: `URL.origin` is "null" for the app's own custom scheme, so it cannot serve. */
function siteOf(url: URL): string {
  return `${url.protocol}//${url.host}`;
}

export function interceptOutgoingLinks(
  root: Document,
  open: (url: string) => Promise<unknown>,
): void {
  root.addEventListener('click', (e) => {
    const link = (e.target as Element | null)?.closest?.('a');
    if (!link || !link.hasAttribute('href')) return;
    let url: URL;
    try {
      url = new URL(link.getAttribute('href') ?? '', root.baseURI);
    } catch {
      return;
    }
    if (siteOf(url) === siteOf(new URL(root.baseURI))) return;
    e.preventDefault();
    // The host refuses what is not a web address; there is nothing more to tell the user.
    open(url.href).catch(() => undefined);
  });
}
