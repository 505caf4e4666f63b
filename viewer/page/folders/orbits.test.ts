// @vitest-environment happy-dom
import { describe, expect, test, vi } from 'vitest';
import { createFolders, displayName, orbitNoteText, type GroupingLike } from './orbits.ts';
import type { OrbitLike } from '../types.ts';

describe('folder names and the note', () => {
  test.each([
    ['src/parser/', 'parser/'],
    ['core/', 'core/'],
    ['src/a/b/c/', 'c/'],
    ['src/util/ (other files)', 'src/util/ (other files)'],
  ])('%s is shown as %s', (id, name) => expect(displayName({ id })).toBe(name));

  test('note text before and after opening', () => {
    expect(orbitNoteText(100, 1234, 12, '')).toBe(
      '100 orbits for 1,234 files: 12 of them stand for a folder. Double-click one to open it.',
    );
    expect(orbitNoteText(104, 1234, 11, 'parser/')).toBe(
      '104 orbits for 1,234 files: 11 of them stand for a folder. Opened parser/.',
    );
    expect(orbitNoteText(101, 1101, 1, '')).toBe(
      '101 orbits for 1,101 files: 1 of them stands for a folder. Double-click one to open it.',
    );
  });
});

describe('opening and folding back', () => {
  // Units 0-2 under src/parser/; opened, each is its own orbit.
  const folded: GroupingLike<string> = {
    doc: 'folded',
    orbits: [
      { id: 'README.md', area: 'docs', files: [3], folder: null },
      { id: 'src/parser/', area: 'core', files: [0, 1, 2], folder: 'src/parser' },
    ],
    orbitOf: [1, 1, 1, 0],
    grouped: 1,
  };
  const open: GroupingLike<string> = {
    doc: 'open',
    orbits: [0, 1, 2, 3].map((u) => ({ id: `u${u}`, area: 'core', files: [u], folder: null })),
    orbitOf: [0, 1, 2, 3],
    grouped: 0,
  };

  function setup() {
    document.body.innerHTML =
      '<div id="n" hidden><span id="t"></span><button id="f" hidden>Fold back</button></div>';
    const note = {
      box: document.getElementById('n')!,
      text: document.getElementById('t')!,
      fold: document.getElementById('f')!,
    };
    const group = vi.fn((opened: ReadonlySet<string>) => (opened.size ? open : folded));
    const setOrbits = vi.fn();
    const folders = createFolders({
      group,
      folderKey: (o: OrbitLike) => `${o.area}:${o.folder}`,
      setOrbits,
      note,
      files: 4,
    });
    folders.showNote();
    return { folders, group, setOrbits, note };
  }

  test('opening regroups with the key, maps new orbits to their predecessor, updates the note', () => {
    const { folders, group, setOrbits, note } = setup();
    expect(note.box.hidden).toBe(false);
    expect(note.fold.hidden).toBe(true);
    folders.open(folders.current.orbits[1]);
    expect([...group.mock.lastCall![0]]).toEqual(['core:src/parser']);
    const [doc, parent] = setOrbits.mock.lastCall!;
    expect(doc).toBe('open');
    expect([0, 1, 2, 3].map(parent)).toEqual([1, 1, 1, 0]);
    // nothing is folded any more, but the note stays to offer the way back
    expect(note.box.hidden).toBe(false);
    expect(note.fold.hidden).toBe(false);
    expect(note.text.textContent).toBe(
      '4 orbits for 4 files: 0 of them stand for a folder. Opened parser/.',
    );
  });

  test('"Fold back" returns to the grouping of the load', () => {
    const { folders, group, setOrbits, note } = setup();
    folders.open(folders.current.orbits[1]);
    note.fold.click();
    expect(group.mock.lastCall![0].size).toBe(0);
    expect(setOrbits.mock.lastCall![0]).toBe('folded');
    expect(note.text.textContent).toMatch(/Double-click one to open it\.$/);
    expect(note.fold.hidden).toBe(true);
  });

  test('a single-file orbit does not regroup', () => {
    const { folders, setOrbits } = setup();
    folders.open(folders.current.orbits[0]);
    expect(setOrbits).not.toHaveBeenCalled();
  });
});
