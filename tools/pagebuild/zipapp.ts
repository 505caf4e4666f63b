// A Python zip application: a zip archive behind a "#!" line, which `python3 file` runs by its
// __main__.py. Written here so the site build needs no Python; members are deflated, sorted
// and dated 1980-01-01, so the same files always give the same bytes.
import { crc32, deflateRawSync } from 'node:zlib';

export interface ZipMember {
  name: string;
  data: Uint8Array;
}

const SHEBANG = '#!/usr/bin/env python3\n';
const DOS_DATE = (0 << 9) | (1 << 5) | 1;
const UTF8_NAMES = 0x0800;
const DEFLATE = 8;
const VERSION = 20;
const MADE_ON_UNIX = (3 << 8) | VERSION;
const REGULAR_FILE = 0o100644;

function header(size: number, fill: (view: DataView) => void): Buffer {
  const bytes = Buffer.alloc(size);
  fill(new DataView(bytes.buffer, bytes.byteOffset, size));
  return bytes;
}

export function zipApplication(members: ZipMember[]): Buffer {
  const parts: Buffer[] = [Buffer.from(SHEBANG)];
  const central: Buffer[] = [];
  let offset = parts[0].length;
  const sorted = [...members].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  for (const member of sorted) {
    const name = Buffer.from(member.name);
    const packed = deflateRawSync(member.data, { level: 9 });
    const crc = crc32(member.data);
    const local = header(30, (v) => {
      v.setUint32(0, 0x04034b50, true);
      v.setUint16(4, VERSION, true);
      v.setUint16(6, UTF8_NAMES, true);
      v.setUint16(8, DEFLATE, true);
      v.setUint16(12, DOS_DATE, true);
      v.setUint32(14, crc, true);
      v.setUint32(18, packed.length, true);
      v.setUint32(22, member.data.length, true);
      v.setUint16(26, name.length, true);
    });
    central.push(
      header(46, (v) => {
        v.setUint32(0, 0x02014b50, true);
        v.setUint16(4, MADE_ON_UNIX, true);
        v.setUint16(6, VERSION, true);
        v.setUint16(8, UTF8_NAMES, true);
        v.setUint16(10, DEFLATE, true);
        v.setUint16(14, DOS_DATE, true);
        v.setUint32(16, crc, true);
        v.setUint32(20, packed.length, true);
        v.setUint32(24, member.data.length, true);
        v.setUint16(28, name.length, true);
        v.setUint32(38, REGULAR_FILE * 0x10000, true);
        v.setUint32(42, offset, true);
      }),
      name,
    );
    parts.push(local, name, packed);
    offset += local.length + name.length + packed.length;
  }
  const directory = Buffer.concat(central);
  const end = header(22, (v) => {
    v.setUint32(0, 0x06054b50, true);
    v.setUint16(8, sorted.length, true);
    v.setUint16(10, sorted.length, true);
    v.setUint32(12, directory.length, true);
    v.setUint32(16, offset, true);
  });
  return Buffer.concat([...parts, directory, end]);
}
