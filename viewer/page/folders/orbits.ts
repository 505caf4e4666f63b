// Folder orbits: the grouping in force, the folders the user opened, and the orbit note.
import { count, counted } from '../../lib/format.ts';
import type { OrbitLike } from '../types.ts';

export const ORBIT_CAP = 100;

export interface GroupingLike<D> {
  doc: D;
  orbits: readonly OrbitLike[];
  orbitOf: readonly number[];
  grouped: number;
}

export interface FolderDeps<D, G extends GroupingLike<D>> {
  group: (opened: ReadonlySet<string>) => G;
  folderKey: (orbit: OrbitLike) => string;
  setOrbits: (doc: D, parent: (unit: number) => number | null) => void;
  note?: { box: HTMLElement; text: HTMLElement; fold: HTMLElement };
  files: number;
}

/** Name of a folder orbit for the note: "src/parser/" reads "parser/"; a rest orbit reads whole. */
export function displayName(orbit: { id: string }): string {
  const { id } = orbit;
  if (!id.endsWith('/')) return id;
  const cut = id.lastIndexOf('/', id.length - 2);
  return id.slice(cut + 1);
}

export function orbitNoteText(
  orbits: number,
  files: number,
  grouped: number,
  lastOpened: string,
): string {
  const stand = grouped === 1 ? 'stands' : 'stand';
  const head = `${counted(orbits, 'orbit')} for ${counted(files, 'file')}: ${count(grouped)} of them ${stand} for a folder. `;
  return head + (lastOpened ? `Opened ${lastOpened}.` : 'Double-click one to open it.');
}

export interface Folders<G> {
  readonly current: G;
  /** Opens a folder orbit (or its rest orbit) into its files and regroups. */
  open(orbit: OrbitLike): void;
  foldBack(): void;
  /** Brings the orbit note up to date. */
  showNote(): void;
}

export function createFolders<D, G extends GroupingLike<D>>(deps: FolderDeps<D, G>): Folders<G> {
  const opened = new Set<string>();
  let lastOpened = '';
  let current = deps.group(opened);

  function showNote(): void {
    const note = deps.note;
    if (!note) return;
    // Kept up while something is opened, even when no folder orbit is left, so that "Fold back"
    // stays within reach after the last folder was opened.
    note.box.hidden = current.grouped === 0 && opened.size === 0;
    note.text.textContent = orbitNoteText(
      current.orbits.length,
      deps.files,
      current.grouped,
      lastOpened,
    );
    note.fold.hidden = opened.size === 0;
  }

  function regroup(): void {
    const before = current;
    current = deps.group(opened);
    const after = current;
    deps.setOrbits(after.doc, (unit) => {
      const first = after.orbits[unit]?.files[0];
      return first === undefined ? null : (before.orbitOf[first] ?? null);
    });
    showNote();
  }

  function foldBack(): void {
    opened.clear();
    lastOpened = '';
    regroup();
  }

  deps.note?.fold.addEventListener('click', foldBack);

  return {
    get current() {
      return current;
    },
    open(orbit) {
      if (orbit.folder === null) return;
      opened.add(deps.folderKey(orbit));
      lastOpened = displayName(orbit);
      regroup();
    },
    foldBack,
    showNote,
  };
}
