// Companion packs written by the tests and the benches: PNG sheets from a pixel rule, and the
// heavy pack, one 96 x 64 picture named 65,535 times by one state.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { deflateSync } from 'node:zlib';

// A PNG of width x height, RGBA, whose pixels `opaque(x, y)` says are drawn (black).
export function png(width, height, opaque) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'ascii');
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 6;
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      raw[y * (width * 4 + 1) + 1 + x * 4 + 3] = opaque(x, y) ? 255 : 0;
    }
  }
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// The references one pack may make in all is 65,536: the bulk state takes all but the other's one.
export const HEAVY_REFERENCES = 65535;

// A folder pack `name` in `folder`: a 131 KB companion.json and a sheet of one 96 x 64 picture,
// which the state `bulk` ("neutral" or "active") names 65,535 times and the other state once.
// Returns the pack's folder.
export function writeHeavyPack(folder, name, bulk) {
  const dir = path.join(folder, name);
  mkdirSync(dir, { recursive: true });
  const many = new Array(HEAVY_REFERENCES).fill(0);
  const animations = bulk === 'active'
    ? { neutral: { frames: [0] }, active: { frames: many } }
    : { neutral: { frames: many }, active: { frames: [0] } };
  writeFileSync(path.join(dir, 'companion.json'), JSON.stringify({
    name: `Heavy ${bulk}`, frameWidth: 96, frameHeight: 64, animations,
  }));
  writeFileSync(path.join(dir, 'sheet.png'), png(96, 64, (x, y) => (x + y) % 3 !== 0));
  return dir;
}
