// The page's zip archives, read back by Python's zipfile (which checks each
// file's CRC): every file and name as given, the same archive for the same
// files, and a clear refusal past the format's limits.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { crc32, storedZip } from '../src/zip.js';
import { unzipped } from './support.mjs';

const bytes = (text) => new TextEncoder().encode(text);

test('stored zip archives hold their files as given', () => {
  const kCases = [
    { name: 'one file', files: [{ name: 'terrain.r16', bytes: new Uint8Array([0, 1, 2, 255]) }] },
    { name: 'an empty file', files: [{ name: 'empty.json', bytes: new Uint8Array(0) }] },
    { name: 'a name beyond ASCII', files: [{ name: 'höhe_x0_y0.png', bytes: bytes('Höhe') }] },
    {
      name: 'many files, one large',
      files: [
        ...Array.from({ length: 40 }, (_, i) => ({ name: `t_x${i % 8}_y${i >> 3}.r16`, bytes: bytes(`tile ${i}`) })),
        { name: 'large.r32', bytes: Uint8Array.from({ length: 300000 }, (_, i) => (i * 7919) & 0xff) },
      ],
    },
  ];
  for (const { name, files } of kCases) {
    const archive = storedZip(files);
    const read = unzipped(Buffer.from(archive));
    assert.deepEqual(Object.keys(read).sort(), files.map((file) => file.name).sort(), name);
    for (const file of files) assert.ok(read[file.name].equals(Buffer.from(file.bytes)), `${name}: ${file.name}`);
    assert.deepEqual(storedZip(files), archive, `${name}: the same files, the same archive`);
  }
});

test('CRC-32 of known texts', () => {
  assert.equal(crc32(bytes('')), 0);
  assert.equal(crc32(bytes('123456789')), 0xcbf43926);
});

test('more files than a zip without Zip64 holds are refused', () => {
  const files = Array.from({ length: 0xffff }, (_, i) => ({ name: String(i), bytes: new Uint8Array(0) }));
  assert.throws(() => storedZip(files), /Zip64/);
});
