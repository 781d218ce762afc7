// The archive writer against Python's zipfile, which reads it on its own
// terms (headers, CRC of every entry, UTF-8 names).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { bytesToBase64, crc32, storedZip } from './zip';

const READ = `
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(json.dumps([[i.filename, i.compress_type, list(i.date_time), z.read(i).hex()] for i in z.infolist()]))
`;

describe('stored ZIP archive', () => {
  it('is read back by an independent reader with names, times and bytes', () => {
    const big = new Uint8Array(70000).map((_, i) => (i * 7) & 0xff);
    const entries = [
      { name: 'page-1.png', data: new Uint8Array([0x89, 0x50, 0x4e, 0x47]) },
      { name: '主屏幕/页 2.png', data: big },
      { name: 'empty', data: new Uint8Array() },
    ];
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zip-')), 'a.zip');
    fs.writeFileSync(file, storedZip(entries, new Date(2026, 11, 31, 23, 59, 58)));
    const read = JSON.parse(execFileSync('python3', ['-c', READ, file]).toString()) as [string, number, number[], string][];
    expect(read.map((r) => r[0])).toEqual(entries.map((e) => e.name));
    expect(read.every((r) => r[1] === 0)).toBe(true);
    expect(read[0][2]).toEqual([2026, 12, 31, 23, 59, 58]);
    expect(read.map((r) => r[3])).toEqual(entries.map((e) => Buffer.from(e.data).toString('hex')));
    fs.rmSync(path.dirname(file), { recursive: true });
  });

  it('checks with the standard CRC-32 and Base64', () => {
    expect(crc32(new TextEncoder().encode('123456789'))).toBe(0xcbf43926);
    const bytes = new Uint8Array(100001).map((_, i) => i & 0xff);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });
});
