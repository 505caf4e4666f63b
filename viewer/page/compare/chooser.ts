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

export function compareWithControl(options: CompareWithOptions): HTMLElement {
  const select = h('select', { id: 'compare-with' }) as HTMLSelectElement;
  const file = h('input', {
    type: 'file',
    id: 'compare-file',
    accept: '.html,.json',
    hidden: true,
  }) as HTMLInputElement;
  const said = h('span', { class: 'compare-said', role: 'status' });
  let kept: Source[] = [];
  let shown = NONE;
  /** The name of the file last read, listed for as long as it can be shown again. */
  let fileDoc: { name: string; doc: NormalisedMeasurement } | null = null;

  const fill = () => {
    select.replaceChildren(
      option(NONE, 'nothing else'),
      ...[group('Samples', options.samples), group('Kept', kept)].filter(
        (g): g is HTMLElement => g !== null,
      ),
      ...(fileDoc ? [option(SHOWN_FILE, fileDoc.name)] : []),
      option(FILE, 'a file…'),
    );
    select.value = shown;
  };
  const refreshKept = async () => {
    kept = await options.kept();
    fill();
  };

  const settle = (loaded: Loaded, value: string) => {
    if ('message' in loaded) {
      said.textContent = loaded.message;
      select.value = shown;
      return;
    }
    said.textContent = '';
    shown = value;
    select.value = value;
    options.chosen(loaded.doc);
  };

  select.addEventListener('focus', () => void refreshKept());
  select.addEventListener('change', async () => {
    const value = select.value;
    if (value === FILE) {
      select.value = shown;
      file.click();
      return;
    }
    if (value === SHOWN_FILE && fileDoc) {
      shown = value;
      options.chosen(fileDoc.doc);
      return;
    }
    if (value === NONE) {
      shown = NONE;
      said.textContent = '';
      options.chosen(null);
      return;
    }
    said.textContent = 'Reading it…';
    settle(await options.load(value), value);
  });
  file.addEventListener('change', async () => {
    const chosen = file.files?.[0];
    file.value = '';
    if (!chosen) return;
    said.textContent = 'Reading it…';
    const loaded = await options.loadFile(chosen);
    if (!('message' in loaded)) {
      fileDoc = { name: chosen.name, doc: loaded.doc };
      fill();
    }
    settle(loaded, SHOWN_FILE);
  });

  fill();
  void refreshKept();
  return h(
    'div',
    { class: 'compare-with' },
    h('label', { for: 'compare-with' }, 'Compare with'),
    select,
    file,
    said,
  );
}
