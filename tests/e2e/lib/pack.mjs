// Companion packs written by the tests and the benches: PNG sheets from a pixel rule, zip files,
// and the packs at the format's limits: one 96 x 64 picture named 65,535 times by one state; 512
// distinct pictures in their own colours named 65,536 times; and 65,534 one-picture scenes.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { deflateRawSync, deflateSync } from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A PNG of width x height, RGBA. `opaque(x, y)` says whether a pixel is drawn: false leaves it
// clear, true draws it black, a number draws it in that 0xRRGGBB colour.
export function png(width, height, opaque) {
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
      const pixel = opaque(x, y);
      const at = y * (width * 4 + 1) + 1 + x * 4;
      if (typeof pixel === 'number') {
        raw[at] = pixel >>> 16;
        raw[at + 1] = (pixel >>> 8) & 0xff;
        raw[at + 2] = pixel & 0xff;
      }
      raw[at + 3] = pixel === false ? 0 : 255;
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

// A zip archive (deflated entries) of `files`, {name: bytes or text}.
export function zip(files) {
  const locals = [];
  const central = [];
  let offset = 0;
  for (const [name, content] of Object.entries(files)) {
    const data = Buffer.from(content);
    const packed = deflateRawSync(data);
    const nameBytes = Buffer.from(name);
    const header = (size) => {
      const out = Buffer.alloc(size);
      out.writeUInt16LE(20, size === 30 ? 4 : 6);  // version needed
      return out;
    };
    const local = header(30);
    local.writeUInt32LE(0x04034b50, 0);
    const fields = (out, at) => {
      out.writeUInt16LE(8, at + 4);  // deflated
      out.writeUInt16LE(0x0021, at + 8);  // 1980-01-01
      out.writeUInt32LE(crc(data), at + 10);
      out.writeUInt32LE(packed.length, at + 14);
      out.writeUInt32LE(data.length, at + 18);
      out.writeUInt16LE(nameBytes.length, at + 22);
    };
    fields(local, 4);
    locals.push(local, nameBytes, packed);
    const record = header(46);
    record.writeUInt32LE(0x02014b50, 0);
    record.writeUInt16LE(20, 4);
    fields(record, 6);
    record.writeUInt32LE(offset, 42);
    central.push(record, nameBytes);
    offset += local.length + nameBytes.length + packed.length;
  }
  const directory = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(central.length / 2, 8);
  end.writeUInt16LE(central.length / 2, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

// Writes a pack of `manifest` and `sheet` as `name` in `folder`: a folder, or `name`.zip when
// `asZip`. Returns its path.
function writePack(folder, name, manifest, sheet, asZip) {
  mkdirSync(folder, { recursive: true });
  const text = JSON.stringify(manifest);
  if (asZip) {
    const file = path.join(folder, `${name}.zip`);
    writeFileSync(file, zip({ 'companion.json': text, 'sheet.png': sheet }));
    return file;
  }
  const dir = path.join(folder, name);
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'companion.json'), text);
  writeFileSync(path.join(dir, 'sheet.png'), sheet);
  return dir;
}

export const LIMIT_PICTURES = 512;

// The largest sheet of distinct 96 x 64 pictures, 16 x 32 of them, in their own colours: four
// colours with a change at every pixel, shifted from one picture to the next, and each picture's
// number written in two more colours along its top row, so that no two are alike.
function distinctSheet() {
  const colours = [0xd03020, 0x20a040, 0x2040d0, 0xe0c020, 0x101010, 0xf0f0f0];
  return png(96 * 16, 64 * 32, (x, y) => {
    const picture = Math.floor(y / 64) * 16 + Math.floor(x / 96);
    const px = x % 96;
    if (y % 64 === 0 && px < 10) return colours[4 + ((picture >> px) & 1)];
    return colours[(px + 2 * (y % 64) + picture) % 4];
  });
}

// "Distinct pictures": 512 distinct 96 x 64 pictures in their own colours, named through 128
// ranges "0-511" (65,536 names, as many as a pack may make), half by neutral, half by active.
export function writeDistinctPack(folder, name, asZip = false) {
  const ranges = new Array(64).fill(`0-${LIMIT_PICTURES - 1}`);
  const manifest = {
    name: `Distinct ${name}`, frameWidth: 96, frameHeight: 64, colors: 'own',
    animations: { neutral: { frames: ranges }, active: { frames: ranges } },
  };
  return writePack(folder, name, manifest, distinctSheet(), asZip);
}

export const ANIMATION_NAMES = ['neutral', 'active', 'attention', 'question', 'success', 'error',
  'run', 'stretch', 'dance', 'watch', 'sleep', 'alarm', 'petted', 'idle'];
// One calm picture and this many one-picture scenes in each of the 14 animations: 65,534 names.
export const SCENES_PER_ANIMATION = 4680;

// "Many scenes": the distinct pictures' sheet, every state and mood given a one-picture loop and
// SCENES_PER_ANIMATION one-picture scenes.
export function writeScenesPack(folder, name, asZip = false) {
  const animations = {};
  ANIMATION_NAMES.forEach((animation, a) => {
    const scenes = Array.from({ length: SCENES_PER_ANIMATION },
      (_, i) => [(a * SCENES_PER_ANIMATION + i) % LIMIT_PICTURES]);
    animations[animation] = { frames: [a], scenes };
  });
  const manifest = { name: `Scenes ${name}`, frameWidth: 96, frameHeight: 64, colors: 'own', animations };
  return writePack(folder, name, manifest, distinctSheet(), asZip);
}
