// Where code histories come from: the static files of a sample page, or the desktop host.
import type { HostInvoke } from '../../host/bridge.ts';

/** A unit index to the text of its code history, or nothing when it has none. */
export type CodeReader = (unit: number) => Promise<string | null | undefined>;

/** The sample page's files "/code/{slug}/{unit}.json"; a failed response gives nothing. */
export function staticCodeReader(slug: string, fetcher: typeof fetch = fetch): CodeReader {
  return async (unit) => {
    const response = await fetcher(`/code/${encodeURIComponent(slug)}/${unit}.json`);
    return response.ok ? response.text() : null;
  };
}

/** The host's `code_file` command for the tab's kept measurement. */
export function hostCodeReader(invoke: HostInvoke): CodeReader {
  return async (unit) => {
    const text = await invoke('code_file', { unit });
    return typeof text === 'string' ? text : null;
  };
}
