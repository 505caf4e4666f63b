// Taking a file out of the page: through the desktop host's save dialog, or as a download on
// the site. Either way the caller gets one sentence to show next to the control.
import type { HostInvoke } from '../../host/bridge.ts';
import { failureText } from '../../host/bridge.ts';
import { download } from '../recording/media-recorder.ts';

export type ExportKind = 'csv' | 'png';

/** Saves a file under an offered name; resolves with the sentence that says what happened. */
export type SaveFile = (name: string, kind: ExportKind, data: Blob) => Promise<string>;

export const NOT_SAVED = 'Not saved.';

async function base64Of(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = '';
  // In slices: one call with every byte as an argument overflows the stack on a large picture.
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

/** Through the host's native save dialog: text as it is, a picture as Base64. */
export function hostSaver(invoke: HostInvoke): SaveFile {
  return async (name, kind, data) => {
    try {
      const text = kind === 'csv' ? await data.text() : await base64Of(data);
      const path = await invoke('save_export', { name, kind, data: text });
      return typeof path === 'string' ? `Saved to ${path}.` : NOT_SAVED;
    } catch (err) {
      return failureText(err);
    }
  };
}

export const downloadSaver: SaveFile = async (name, _kind, data) => {
  download(data, name);
  return `Downloaded ${name}.`;
};

/** Puts text on the clipboard; resolves with the sentence to show. */
export async function copyText(text: string): Promise<string> {
  try {
    await navigator.clipboard.writeText(text);
    return 'Copied.';
  } catch {
    return 'This browser did not allow copying here.';
  }
}
