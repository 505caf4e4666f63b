// What a measurement written from someone else's repository may bring onto the site: texts cut
// to a length that reads well (marked with an ellipsis, so the page says they were cut), a
// document of bounded size, and code histories of bounded size per file and in all.
import { readdir, rm, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { setImmediate as nextTurn } from 'node:timers/promises';
import type { Measurement } from '../document/measurement.ts';

/** The document after its texts are cut; a larger one is refused. */
export const MAX_DOCUMENT_BYTES = 16 * 1024 * 1024;
/** Any string of the document's text, in bytes, before it is read at all. */
export const MAX_STRING_BYTES = 1024;
export const MAX_SUBJECT = 200;
export const MAX_NAME = 300;
export const MAX_HISTORY_BYTES = 8 * 1024 * 1024;
export const MAX_HISTORIES_BYTES = 64 * 1024 * 1024;

export const CUT = '…';
const CUT_JSON = Buffer.from(`${CUT}"`);
const SCAN_STEP = 1 << 20;

/** `text` cut to `max` characters, the last of them an ellipsis; whole letters only. */
export function cutText(text: string, max: number): string {
  const letters = [...text];
  return letters.length <= max ? text : letters.slice(0, max - 1).join('') + CUT;
}

/**
 * JSON text with every string literal longer than `max` bytes cut there and closed with an
 * ellipsis, never inside an escape or a UTF-8 sequence. Scans a megabyte per turn of the event
 * loop, so a document of one huge commit subject holds no other request up.
 */
export async function cutLongStrings(json: Buffer, max = MAX_STRING_BYTES): Promise<Buffer> {
  const parts: Buffer[] = [];
  let kept = 0;
  let inString = false;
  let escape = 0; // bytes of an escape still to come
  let start = 0; // where the string's contents began
  for (let i = 0; i < json.length; i++) {
    if (i % SCAN_STEP === 0 && i > 0) await nextTurn();
    const byte = json[i];
    if (!inString) {
      if (byte === 0x22) {
        inString = true;
        start = i + 1;
      }
      continue;
    }
    if (escape > 0) {
      escape = escape === 1 && byte === 0x75 ? 4 : escape - 1; // "\u" takes four hex digits
      continue;
    }
    if (byte === 0x22) {
      inString = false;
      continue;
    }
    // A continuation byte belongs to the letter before it; an escape is cut before its "\".
    if (i - start >= max && (byte & 0xc0) !== 0x80) {
      parts.push(json.subarray(kept, i), CUT_JSON);
      let end = i;
      for (let escaped = false; end < json.length; end++) {
        if (escaped) escaped = false;
        else if (json[end] === 0x5c) escaped = true;
        else if (json[end] === 0x22) break;
      }
      kept = end + 1;
      i = end;
      inString = false;
    } else if (byte === 0x5c) escape = 1;
  }
  if (kept === 0) return json;
  parts.push(json.subarray(kept));
  return Buffer.concat(parts);
}

/** Cuts the texts the pages show to lengths that read well; changes `doc` in place. */
export function capTexts(doc: Measurement): Measurement {
  doc.repo = cutText(doc.repo, MAX_NAME);
  for (const commit of doc.commits) {
    if (typeof commit.s === 'string') commit.s = cutText(commit.s, MAX_SUBJECT);
  }
  for (const unit of doc.units) {
    if (unit && typeof unit.id === 'string') unit.id = cutText(unit.id, MAX_NAME);
  }
  return doc;
}

/**
 * Removes code histories over the limit for one file, then the largest ones while all of them
 * together are over the limit in all; returns how many it removed.
 */
export async function capCodeHistories(
  codeDir: string,
  each = MAX_HISTORY_BYTES,
  total = MAX_HISTORIES_BYTES,
): Promise<number> {
  const names = await readdir(codeDir).catch(() => [] as string[]);
  const files = await Promise.all(
    names.map(async (name) => ({ name, size: (await stat(join(codeDir, name))).size })),
  );
  files.sort((a, b) => b.size - a.size);
  let sum = files.reduce((s, f) => s + f.size, 0);
  let removed = 0;
  for (const file of files) {
    if (file.size <= each && sum <= total) break;
    await rm(join(codeDir, file.name), { force: true });
    sum -= file.size;
    removed += 1;
  }
  return removed;
}

export function historiesLeftOut(removed: number): string {
  const files = removed === 1 ? 'one file' : `${removed} files`;
  return (
    `The code of ${files} is left out: its history is larger than this site keeps ` +
    `(${MAX_HISTORY_BYTES >> 20} MB a file, ${MAX_HISTORIES_BYTES >> 20} MB in all).`
  );
}
