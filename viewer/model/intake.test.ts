import { describe, expect, it, vi } from 'vitest';
import {
  acceptFile,
  acceptText,
  LOCAL_DOC_KEY,
  MAX_FILE_BYTES,
  NO_DOCUMENT_IN_TAB,
  obtainPageDocument,
  STORAGE_REFUSED,
  type IntakeEnv,
} from './intake.ts';

const measurement = {
  repo: 'owner/repo',
  units: [],
  areas: [{ name: 'tooling', color: '#9AA0A6' }],
  commits: [{ h: 'abcdef0' }],
  complexity: [],
  signature: {},
  correction: {},
  quality: {},
  validation: {},
};

function memoryStorage(refuse = false): Storage {
  const items = new Map<string, string>();
  return {
    get length() {
      return items.size;
    },
    clear: () => items.clear(),
    getItem: (key) => items.get(key) ?? null,
    key: (i) => [...items.keys()][i] ?? null,
    removeItem: (key) => void items.delete(key),
    setItem: (key, value) => {
      if (refuse) throw new Error('quota');
      items.set(key, value);
    },
  };
}

function env(overrides: Partial<IntakeEnv> = {}): IntakeEnv {
  return {
    indexedDB: {
      open: () => {
        throw new Error('no object store here');
      },
    } as unknown as IDBFactory,
    session: memoryStorage(),
    assign: vi.fn(),
    now: () => 1_700_000_000_000,
    ...overrides,
  };
}

describe('acceptText', () => {
  it('returns the failure message for a text that is no measurement, touching nothing', async () => {
    const e = env();
    expect(await acceptText('{"repo": 1}', 'nope', e)).toBe('nope');
    expect(e.session.getItem(LOCAL_DOC_KEY)).toBeNull();
    expect(e.assign).not.toHaveBeenCalled();
  });

  it('reports a store that will not open as the storage refusal, without moving', async () => {
    const e = env();
    expect(await acceptText(JSON.stringify(measurement), 'nope', e)).toBe(STORAGE_REFUSED);
    expect(e.assign).not.toHaveBeenCalled();
  });
});

describe('acceptFile', () => {
  const file = (size: number, text = 'not json') => ({
    name: 'big.json',
    size,
    text: vi.fn(async () => text),
  });

  it('refuses a file one byte over 50 MiB without reading it', async () => {
    const over = file(MAX_FILE_BYTES + 1);
    expect(await acceptFile(over as unknown as Blob & { name: string }, env())).toBe(
      'big.json is too large to be a measurement.',
    );
    expect(over.text).not.toHaveBeenCalled();
  });

  it('reads a file of exactly 50 MiB and names it when it is no measurement', async () => {
    const exact = file(MAX_FILE_BYTES);
    expect(await acceptFile(exact as unknown as Blob & { name: string }, env())).toBe(
      'big.json is not a Tessaly measurement. Drop the file the command wrote.',
    );
    expect(exact.text).toHaveBeenCalledOnce();
  });
});

describe('obtainPageDocument', () => {
  it('takes the embedded text as it stands and normalises it', async () => {
    // Embedded documents are trusted: this one would fail the acceptance test.
    const embedded = JSON.stringify({ ...measurement, validation: null });
    const doc = await obtainPageDocument(
      { embeddedText: ` ${embedded} `, path: '/r/x/', replace: vi.fn() },
      env(),
    );
    expect(doc.areas[0].color).toBe('#8c6f58');
    expect(doc.complexity_as_changes).toBe(false);
  });

  it('sends a page with neither an embedded nor a held document home', async () => {
    const replace = vi.fn();
    const e = env();
    e.session.setItem(LOCAL_DOC_KEY, 'gone-record');
    await expect(
      obtainPageDocument({ embeddedText: '  ', path: '/open/', replace }, e),
    ).rejects.toThrow(NO_DOCUMENT_IN_TAB);
    expect(replace).toHaveBeenCalledWith('/');
  });

  it('stops without moving on a home page that has no document', async () => {
    const replace = vi.fn();
    await expect(
      obtainPageDocument({ embeddedText: null, path: '/', replace }, env()),
    ).rejects.toThrow(NO_DOCUMENT_IN_TAB);
    expect(replace).not.toHaveBeenCalled();
  });
});
