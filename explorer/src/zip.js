// A zip archive of files kept as they are (method 0, "stored"): a tile set
// is already compressed where its format is (PNG) and a raw one gains
// little, so a plain container is enough and needs no deflate here. Every
// entry is dated 1980-01-01 00:00, so the same files give the same archive.
// Limits: fewer than 65535 files, each and the whole under 4 GiB (no Zip64),
// names in UTF-8.

const kCrcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  let crc = 0xffffffff;
  for (let i = 0; i < bytes.length; ++i) crc = kCrcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

const kDosDate = (1 << 5) | 1;  // 1980-01-01
const kUtf8Names = 1 << 11;

// files: [{ name, bytes (a Uint8Array) }]; returns the archive's bytes.
// Throws where the files exceed the limits above.
export function storedZip(files) {
  const encoder = new TextEncoder();
  const entries = files.map((file) => ({ ...file, encodedName: encoder.encode(file.name), crc: crc32(file.bytes) }));
  const localSize = entries.reduce((sum, entry) => sum + 30 + entry.encodedName.length + entry.bytes.length, 0);
  const centralSize = entries.reduce((sum, entry) => sum + 46 + entry.encodedName.length, 0);
  if (entries.length >= 0xffff || localSize + centralSize + 22 > 0xffffffff) {
    throw new Error('too many or too large files for a zip archive without Zip64');
  }
  const archive = new Uint8Array(localSize + centralSize + 22);
  const view = new DataView(archive.buffer);
  let at = 0;
  const u16 = (value) => { view.setUint16(at, value, true); at += 2; };
  const u32 = (value) => { view.setUint32(at, value, true); at += 4; };
  const offsets = [];
  for (const entry of entries) {
    offsets.push(at);
    u32(0x04034b50); u16(10); u16(kUtf8Names); u16(0); u16(0); u16(kDosDate);
    u32(entry.crc); u32(entry.bytes.length); u32(entry.bytes.length);
    u16(entry.encodedName.length); u16(0);
    archive.set(entry.encodedName, at); at += entry.encodedName.length;
    archive.set(entry.bytes, at); at += entry.bytes.length;
  }
  const centralStart = at;
  entries.forEach((entry, i) => {
    u32(0x02014b50); u16(10); u16(10); u16(kUtf8Names); u16(0); u16(0); u16(kDosDate);
    u32(entry.crc); u32(entry.bytes.length); u32(entry.bytes.length);
    u16(entry.encodedName.length); u16(0); u16(0); u16(0); u16(0); u32(0); u32(offsets[i]);
    archive.set(entry.encodedName, at); at += entry.encodedName.length;
  });
  const centralWritten = at - centralStart;
  u32(0x06054b50); u16(0); u16(0); u16(entries.length); u16(entries.length);
  u32(centralWritten); u32(centralStart); u16(0);
  return archive;
}
