// The measurements a page can read against its own: the corpus samples (their pages carry their
// documents), the desktop app's kept measurements, and a file the user gives.
import {
  normalise,
  readDocument,
  type NormalisedMeasurement,
} from '../../../document/measurement.ts';
import { MAX_FILE_BYTES, notMeasurementMessage, tooLargeMessage } from '../../model/intake.ts';
import type { HostInvoke } from '../../host/bridge.ts';
import { failureText } from '../../host/bridge.ts';
import { record } from '../../lib/figures.ts';
import { shortName } from '../../lib/format.ts';

export interface Source {
  /** "sample:{slug}" or "kept:{key}". */
  id: string;
  label: string;
  group: 'Samples' | 'Kept';
}

export type Loaded = { doc: NormalisedMeasurement } | { message: string };

const SLUG_PATH = /^\/r\/([a-z0-9][a-z0-9._-]*)\/?$/;

/** The samples whose cards the Corpus tab shows, by the page each links to. */
export function sampleSources(root: ParentNode): Source[] {
  const seen = new Set<string>();
  const out: Source[] = [];
  for (const link of root.querySelectorAll<HTMLAnchorElement>('.card a[href]')) {
    const slug = SLUG_PATH.exec(link.getAttribute('href') ?? '')?.[1];
    if (!slug || seen.has(slug)) continue;
    seen.add(slug);
    const name = link.querySelector('b')?.textContent?.trim() || slug;
    out.push({ id: `sample:${slug}`, label: name, group: 'Samples' });
  }
  return out;
}

/** The kept measurements as the host lists them; a failure counts as none. */
export async function keptSources(invoke: HostInvoke): Promise<Source[]> {
  let list: unknown;
  try {
    list = await invoke('measurements', {});
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list.flatMap((entry) => {
    const e = record(entry);
    if (typeof e.key !== 'string' || typeof e.repo !== 'string') return [];
    const commits = typeof e.commits === 'number' ? ` · ${e.commits} commits` : '';
    return [
      { id: `kept:${e.key}`, label: `${shortName(e.repo)}${commits}`, group: 'Kept' as const },
    ];
  });
}

function fromText(text: string, unreadable: string): Loaded {
  const read = readDocument(text);
  return read ? { doc: normalise(read.doc) } : { message: unreadable };
}

export interface SourceEnv {
  fetch: typeof fetch;
  invoke?: HostInvoke;
}

export async function loadSource(id: string, env: SourceEnv): Promise<Loaded> {
  const [kind, name] = [id.slice(0, id.indexOf(':')), id.slice(id.indexOf(':') + 1)];
  try {
    if (kind === 'sample' && SLUG_PATH.test(`/r/${name}/`)) {
      const response = await env.fetch(`/r/${name}/`);
      if (!response.ok) return { message: `The sample ${name} could not be fetched.` };
      return fromText(await response.text(), `The page of ${name} holds no measurement.`);
    }
    if (kind === 'kept' && env.invoke) {
      // Read only: opening would make it the app's last measurement and the code panel's source.
      const text = await env.invoke('read_measurement', { key: name });
      if (typeof text !== 'string') return { message: 'This measurement could not be opened.' };
      return fromText(text, 'This measurement is in a shape this page cannot read.');
    }
  } catch (err) {
    return { message: failureText(err) };
  }
  return { message: 'There is no such measurement.' };
}

export async function loadFile(file: File): Promise<Loaded> {
  if (file.size > MAX_FILE_BYTES) return { message: tooLargeMessage(file.name) };
  return fromText(await file.text(), notMeasurementMessage(file.name));
}
