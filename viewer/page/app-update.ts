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

/** What the version label and the update button keep between the host's answers. */
interface UpdateRun {
  ctx: AppUpdateContext;
  /** Whether the label reads as a link to the site. */
  labelLinks: boolean;
  pending: ReturnType<typeof setTimeout> | undefined;
  lastRecheck: number;
  /** An install failed: the button opens the site instead. */
  installFailed: boolean;
}

export function wireAppUpdate(ctx: AppUpdateContext): void {
  const r: UpdateRun = {
    ctx,
    labelLinks: false,
    pending: undefined,
    lastRecheck: ctx.now(),
    installFailed: false,
  };
  const { label, button } = ctx;
  label.addEventListener('click', () => followLabel(r));
  label.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') followLabel(r);
  });
  button.addEventListener('click', () => void (r.installFailed ? openSite(r) : install(r)));
  ctx.win.addEventListener('focus', () => void recheck(r));
  setInterval(() => void recheck(r), RECHECK_EVERY_MS);
  void show(r);
}

function openSite({ ctx }: UpdateRun): void {
  void ctx.invoke('open_link', { url: ctx.site }).catch(() => {});
}

function followLabel(r: UpdateRun): void {
  if (r.labelLinks) openSite(r);
}

function setLabelLink(r: UpdateRun, link: boolean): void {
  const { label } = r.ctx;
  label.classList.toggle('link', link);
  r.labelLinks = link;
  if (link) {
    label.setAttribute('role', 'link');
    label.tabIndex = 0;
  } else {
    label.removeAttribute('role');
    label.removeAttribute('tabindex');
  }
}

/** Asks the host for its update state and shows it, asking again while a check runs. */
async function show(r: UpdateRun): Promise<void> {
  const { invoke, label, button } = r.ctx;
  clearTimeout(r.pending);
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
  setLabelLink(r, view.link);
  if (view.again) r.pending = setTimeout(() => void show(r), POLL_MS);
}

async function install(r: UpdateRun): Promise<void> {
  const { button } = r.ctx;
  button.disabled = true;
  button.textContent = 'Updating…';
  try {
    await r.ctx.invoke('update_install', {});
  } catch (error) {
    button.disabled = false;
    button.textContent = 'Download it from the site';
    button.title = String(error);
    r.installFailed = true;
  }
}

async function recheck(r: UpdateRun): Promise<void> {
  const { ctx } = r;
  if (ctx.now() - r.lastRecheck < RECHECK_GAP_MS) return;
  r.lastRecheck = ctx.now();
  try {
    await ctx.invoke('update_recheck', {});
  } catch {
    // The label's steps below show what state the host is in.
  }
  await show(r);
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
