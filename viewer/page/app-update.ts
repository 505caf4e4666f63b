// The header's version label and update button inside the desktop host: they follow the host's
// update state, ask for a fresh check now and then, and offer the site when updating cannot work.
import type { HostInvoke } from '../host/bridge.ts';

export const POLL_MS = 2000;
export const RECHECK_EVERY_MS = 1_800_000;
export const RECHECK_GAP_MS = 600_000;

/** What `update_state` answers. */
export interface UpdateState {
  current?: string;
  looking?: boolean;
  failed?: boolean;
  /** With `failed`: this build has no release key, so it never updates itself. */
  no_key?: boolean;
  version?: string;
  ready?: boolean;
  asks_password?: boolean;
}

export type VersionView =
  | { kind: 'button'; text: string; title: string }
  | { kind: 'label'; text: string; title: string; link: boolean; again: boolean };

/** How the header shows an update state. */
export function versionView(state: UpdateState): VersionView {
  const c = state.current ?? '';
  const v = state.version;
  if (state.ready === true && typeof v === 'string') {
    return state.asks_password === true
      ? {
          kind: 'button',
          text: `Install ${v}`,
          title: `Tessaly ${v} is downloaded and checked. Installing it asks for this computer's administrator password.`,
        }
      : {
          kind: 'button',
          text: `Restart to update to ${v}`,
          title: `Tessaly ${v} is downloaded and checked. It installs when the app closes; this restarts into it now.`,
        };
  }
  const label = (text: string, title: string, again = false, link = false): VersionView => ({
    kind: 'label',
    text,
    title,
    link,
    again,
  });
  if (state.looking === true) {
    return label(`${c} · checking for updates…`, 'Asking the site for a newer version.', true);
  }
  if (typeof v === 'string') {
    return label(
      `${c} · downloading ${v}…`,
      `Tessaly ${v} is downloading; a button to restart into it appears here when it is ready.`,
      true,
    );
  }
  if (state.failed === true && state.no_key === true) {
    return label(
      `${c} · does not update itself`,
      'This build was made without a release key, so it never checks for updates. Newer versions are on the site.',
    );
  }
  if (state.failed === true) {
    return label(
      `${c} · could not check for updates`,
      'The site did not answer. Click to open it and download the latest version.',
      false,
      true,
    );
  }
  return label(`${c} · up to date`, `Tessaly ${c} is the latest version.`);
}

export interface AppUpdateContext {
  invoke: HostInvoke;
  label: HTMLElement;
  button: HTMLButtonElement;
  /** The product site's address, opened to download the app by hand. */
  site: string;
  /** Where the window's focus is watched. */
  win: EventTarget;
  now: () => number;
}

export function wireAppUpdate(ctx: AppUpdateContext): void {
  const { invoke, label, button } = ctx;
  const openSite = () => void invoke('open_link', { url: ctx.site }).catch(() => {});
  let labelClick: (() => void) | null = null;
  let pending: ReturnType<typeof setTimeout> | undefined;
  let lastRecheck = ctx.now();

  const setLabelLink = (link: boolean) => {
    label.classList.toggle('link', link);
    labelClick = link ? openSite : null;
    if (link) {
      label.setAttribute('role', 'link');
      label.tabIndex = 0;
    } else {
      label.removeAttribute('role');
      label.removeAttribute('tabindex');
    }
  };
  label.addEventListener('click', () => labelClick?.());
  label.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') labelClick?.();
  });

  const show = async () => {
    clearTimeout(pending);
    let state: unknown;
    try {
      state = await invoke('update_state', {});
    } catch {
      return;
    }
    if (!state || typeof state !== 'object') return;
    const view = versionView(state as UpdateState);
    if (view.kind === 'button') {
      label.hidden = true;
      button.textContent = view.text;
      button.title = view.title;
      button.hidden = false;
      return;
    }
    label.textContent = view.text;
    label.title = view.title;
    label.hidden = false;
    setLabelLink(view.link);
    if (view.again) pending = setTimeout(() => void show(), POLL_MS);
  };

  let buttonClick = async () => {
    button.disabled = true;
    button.textContent = 'Updating…';
    try {
      await invoke('update_install', {});
    } catch (error) {
      button.disabled = false;
      button.textContent = 'Download it from the site';
      button.title = String(error);
      buttonClick = async () => openSite();
    }
  };
  button.addEventListener('click', () => void buttonClick());

  const recheck = async () => {
    if (ctx.now() - lastRecheck < RECHECK_GAP_MS) return;
    lastRecheck = ctx.now();
    try {
      await invoke('update_recheck', {});
    } catch {
      // The label's steps below show what state the host is in.
    }
    await show();
  };
  ctx.win.addEventListener('focus', () => void recheck());
  setInterval(() => void recheck(), RECHECK_EVERY_MS);

  void show();
}

/** The product site's address, as the page build named it in the canonical link. */
export function siteAddress(doc: Document): string {
  const href = doc.querySelector<HTMLLinkElement>('link[rel="canonical"]')?.href;
  try {
    return href ? new URL(href).origin + '/' : '';
  } catch {
    return '';
  }
}
