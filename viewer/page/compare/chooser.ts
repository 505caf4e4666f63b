// "Compare with": the control that picks a second measurement (a sample, a kept one or a file)
// to read against the open one.
import { h } from '../dom.ts';
import type { Loaded, Source } from './sources.ts';
import type { NormalisedMeasurement } from '../../../document/types.ts';

const NONE = '';
const FILE = 'file';
const SHOWN_FILE = 'file:shown';

export interface CompareWithOptions {
  samples: readonly Source[];
  /** Asked again each time the control is opened: the kept list changes while the page runs. */
  kept: () => Promise<Source[]>;
  load: (id: string) => Promise<Loaded>;
  loadFile: (file: File) => Promise<Loaded>;
  chosen: (doc: NormalisedMeasurement | null) => void;
}

const option = (value: string, label: string) => h('option', { value }, label) as HTMLOptionElement;

function group(label: string, sources: readonly Source[]): HTMLElement | null {
  return sources.length
    ? h('optgroup', { label }, ...sources.map((s) => option(s.id, s.label)))
    : null;
}

/** One control: its options, its elements and what it shows. */
interface Chooser {
  options: CompareWithOptions;
  select: HTMLSelectElement;
  file: HTMLInputElement;
  said: HTMLElement;
  kept: Source[];
  /** The option whose measurement is shown beside the open one. */
  shown: string;
  /** The name of the file last read, listed for as long as it can be shown again. */
  fileDoc: { name: string; doc: NormalisedMeasurement } | null;
}

export function compareWithControl(options: CompareWithOptions): HTMLElement {
  const c: Chooser = {
    options,
    select: h('select', { id: 'compare-with' }) as HTMLSelectElement,
    file: h('input', {
      type: 'file',
      id: 'compare-file',
      accept: '.html,.json',
      hidden: true,
    }) as HTMLInputElement,
    said: h('span', { class: 'compare-said', role: 'status' }),
    kept: [],
    shown: NONE,
    fileDoc: null,
  };
  c.select.addEventListener('focus', () => void refreshKept(c));
  c.select.addEventListener('change', () => void choose(c, c.select.value));
  c.file.addEventListener('change', () => void readFile(c));
  fill(c);
  void refreshKept(c);
  return h(
    'div',
    { class: 'compare-with' },
    h('label', { for: 'compare-with' }, 'Compare with'),
    c.select,
    c.file,
    c.said,
  );
}

function fill(c: Chooser): void {
  c.select.replaceChildren(
    option(NONE, 'nothing else'),
    ...[group('Samples', c.options.samples), group('Kept', c.kept)].filter(
      (g): g is HTMLElement => g !== null,
    ),
    ...(c.fileDoc ? [option(SHOWN_FILE, c.fileDoc.name)] : []),
    option(FILE, 'a file…'),
  );
  c.select.value = c.shown;
}

async function refreshKept(c: Chooser): Promise<void> {
  c.kept = await c.options.kept();
  fill(c);
}

/** A read that failed says why and keeps what was shown; one that worked is shown. */
function settle(c: Chooser, loaded: Loaded, value: string): void {
  if ('message' in loaded) {
    c.said.textContent = loaded.message;
    c.select.value = c.shown;
    return;
  }
  c.said.textContent = '';
  c.shown = value;
  c.select.value = value;
  c.options.chosen(loaded.doc);
}

async function choose(c: Chooser, value: string): Promise<void> {
  if (value === FILE) {
    c.select.value = c.shown;
    c.file.click();
    return;
  }
  if (value === SHOWN_FILE && c.fileDoc) {
    c.shown = value;
    c.options.chosen(c.fileDoc.doc);
    return;
  }
  if (value === NONE) {
    c.shown = NONE;
    c.said.textContent = '';
    c.options.chosen(null);
    return;
  }
  c.said.textContent = 'Reading it…';
  settle(c, await c.options.load(value), value);
}

async function readFile(c: Chooser): Promise<void> {
  const chosen = c.file.files?.[0];
  c.file.value = '';
  if (!chosen) return;
  c.said.textContent = 'Reading it…';
  const loaded = await c.options.loadFile(chosen);
  if (!('message' in loaded)) {
    c.fileDoc = { name: chosen.name, doc: loaded.doc };
    fill(c);
  }
  settle(c, loaded, SHOWN_FILE);
}
