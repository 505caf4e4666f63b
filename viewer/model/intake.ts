// Takes a document the user brought into this tab, holds it in the shared object store under a
// key kept in per-tab storage, and decides at start-up which document a page shows.
import {
  isAcceptable,
  normalise,
  readDocument,
  type Measurement,
  type NormalisedMeasurement,
} from '../../document/measurement.ts';
import { contentKey, INDEX_KEY, planWrite, readIndex, type HeldIndex } from './held-index.ts';

export const DB_NAME = 'tessaly';
export const DB_VERSION = 1;
export const STORE_NAME = 'docs';
export const LOCAL_DOC_KEY = 'tsy-local-doc';
export const MEASURED_KEY = 'tsy-measured';
/** 50 MiB: the largest file read as a possible measurement. */
export const MAX_FILE_BYTES = 52_428_800;

export const STORAGE_REFUSED =
  'This browser would not keep the file for this tab. Open the file directly instead.';
export const HOST_MEASURE_UNREADABLE =
  'The measurement came back in a shape this page cannot read.';
export const HOST_REOPEN_UNREADABLE = 'This measurement is in a shape this page cannot read.';
export const NO_DOCUMENT_IN_TAB = 'No document in this tab: sent back to the corpus.';

/** The tab holds no document and is on its way to the corpus: nothing to say on the stage. */
export class NoDocumentInTab extends Error {
  constructor() {
    super(NO_DOCUMENT_IN_TAB);
  }
}

export const tooLargeMessage = (name: string): string =>
  `${name} is too large to be a measurement.`;
export const notMeasurementMessage = (name: string): string =>
  `${name} is not a Tessaly measurement. Drop the file the command wrote.`;

/**
 * A held document: its JSON text, with the name and commit count the Corpus tab's card shows.
 * The text reads back many times faster than the same document stored as an object, which
 * matters for long histories; records written as {doc} by earlier pages are still read.
 */
export interface HeldRecord {
  text?: string;
  repo?: string;
  commits?: number;
  doc?: unknown;
  at?: number;
}

/** What the Corpus tab shows of the tab's document without reading all of it. */
export interface HeldSummary {
  repo: string;
  commits: number;
}

/** What the intake needs from the browser; the defaults are the real ones. */
export interface IntakeEnv {
  indexedDB: IDBFactory;
  session: Storage;
  /** A normal navigation (it leaves a history entry). */
  assign(url: string): void;
  now(): number;
}

function browserEnv(): IntakeEnv {
  return {
    get indexedDB() {
      return globalThis.indexedDB;
    },
    get session() {
      return globalThis.sessionStorage;
    },
    assign: (url) => globalThis.location.assign(url),
    now: () => Date.now(),
  };
}

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('object store request failed'));
  });
}

function openDatabase(factory: IDBFactory): Promise<IDBDatabase> {
  const open = factory.open(DB_NAME, DB_VERSION);
  open.onupgradeneeded = () => {
    if (!open.result.objectStoreNames.contains(STORE_NAME)) {
      open.result.createObjectStore(STORE_NAME);
    }
  };
  return request(open);
}

/**
 * Writes the record under its key, and in the same read-write transaction removes what the
 * index says no longer fits (expired, or the oldest beyond the count and size limits). Only
 * the keys and the small index are read, never another record's value.
 */
async function storeDocument(
  factory: IDBFactory,
  key: string,
  record: HeldRecord & { text: string; at: number },
): Promise<void> {
  const db = await openDatabase(factory);
  try {
    await new Promise<void>((resolve, reject) => {
      const tx = db.transaction(STORE_NAME, 'readwrite');
      const store = tx.objectStore(STORE_NAME);
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error ?? new Error('transaction failed'));
      tx.onabort = () => reject(tx.error ?? new Error('transaction aborted'));
      const keys = store.getAllKeys();
      const stored = store.get(INDEX_KEY);
      stored.onsuccess = () => {
        const entry = { at: record.at, size: record.text.length };
        const plan = planWrite(
          keys.result.map(String),
          readIndex(stored.result),
          key,
          entry,
          record.at,
        );
        for (const gone of plan.remove) store.delete(gone);
        store.put(plan.index satisfies HeldIndex, INDEX_KEY);
        store.put(record, key);
      };
    });
  } finally {
    db.close();
  }
}

/**
 * Holds a measurement text for this tab and sends the tab to "/open/".
 * Returns nothing once the tab is moving, or the message to show.
 */
export async function acceptText(
  text: string,
  failureMessage: string,
  env: IntakeEnv = browserEnv(),
): Promise<string | undefined> {
  const read = readDocument(text);
  if (!read) return failureMessage;
  try {
    const now = env.now();
    const { doc, json } = read;
    const key = await contentKey(json);
    await storeDocument(env.indexedDB, key, {
      text: json,
      repo: doc.repo,
      commits: doc.commits.length,
      at: now,
    });
    env.session.setItem(LOCAL_DOC_KEY, key);
  } catch {
    return STORAGE_REFUSED;
  }
  env.assign('/open/');
  return undefined;
}

/** A file chosen or dropped by the user; files over the limit are refused without being read. */
export async function acceptFile(
  file: Blob & { name: string },
  env: IntakeEnv = browserEnv(),
): Promise<string | undefined> {
  if (file.size > MAX_FILE_BYTES) return tooLargeMessage(file.name);
  let text: string;
  try {
    text = await file.text();
  } catch {
    return notMeasurementMessage(file.name);
  }
  return acceptText(text, notMeasurementMessage(file.name), env);
}

/** The tab's held record, or undefined; every failure reads as none. */
async function readHeldRecord(env: IntakeEnv): Promise<HeldRecord | undefined> {
  try {
    const key = env.session.getItem(LOCAL_DOC_KEY);
    if (!key) return undefined;
    const db = await openDatabase(env.indexedDB);
    try {
      const tx = db.transaction(STORE_NAME, 'readonly');
      const record: unknown = await request(tx.objectStore(STORE_NAME).get(key));
      return typeof record === 'object' && record !== null ? (record as HeldRecord) : undefined;
    } finally {
      db.close();
    }
  } catch {
    return undefined;
  }
}

/** The document held for this tab, or undefined; every failure reads as none. */
export async function readHeldDocument(env: IntakeEnv = browserEnv()): Promise<unknown> {
  const record = await readHeldRecord(env);
  if (typeof record?.text === 'string') {
    try {
      return JSON.parse(record.text) as unknown;
    } catch {
      return undefined;
    }
  }
  return record?.doc ?? undefined;
}

/** The held document's name and commit count, read without parsing the document itself. */
export async function readHeldSummary(
  env: IntakeEnv = browserEnv(),
): Promise<HeldSummary | undefined> {
  const record = await readHeldRecord(env);
  if (!record) return undefined;
  if (typeof record.text === 'string') {
    return typeof record.repo === 'string' && typeof record.commits === 'number'
      ? { repo: record.repo, commits: record.commits }
      : undefined;
  }
  const doc = record.doc as { repo?: unknown; commits?: unknown } | undefined;
  return doc && typeof doc.repo === 'string' && Array.isArray(doc.commits)
    ? { repo: doc.repo, commits: doc.commits.length }
    : undefined;
}

export interface PageContext {
  /** The text of the page's `doc` element, or null when it has none. */
  embeddedText: string | null;
  /** The page's own path, so that the home page never sends itself home again. */
  path: string;
  /** Replaces the location without leaving a history entry. */
  replace(url: string): void;
}

function pageContext(): PageContext {
  return {
    embeddedText: document.getElementById('doc')?.textContent ?? null,
    path: globalThis.location.pathname,
    replace: (url) => globalThis.location.replace(url),
  };
}

/**
 * The document this page shows, normalised: its embedded one (trusted, not tested), else the
 * tab's held one. Without either the page leaves for "/" and this rejects.
 */
export async function obtainPageDocument(
  page: PageContext = pageContext(),
  env: IntakeEnv = browserEnv(),
): Promise<NormalisedMeasurement> {
  const text = (page.embeddedText ?? '').trim();
  // Anything may have written the shared store: a held record that is no document is none.
  const held = text ? undefined : await readHeldDocument(env);
  const doc = text ? JSON.parse(text) : isAcceptable(held) ? held : undefined;
  if (!text && doc === undefined) {
    // A home page built without its document would otherwise reload itself forever.
    if (page.path !== '/') page.replace('/');
    throw new NoDocumentInTab();
  }
  return normalise(doc as Measurement);
}
