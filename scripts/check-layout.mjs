#!/usr/bin/env node
// Checks the README's layout rule against the code: calls run downwards.
//
// The order comes from the README's "## Layout" section: every list item that starts with a
// backticked folder under core/ (or the top-level app/) gives that folder a rank, in the order
// listed, bottom first. Only the first folder of an item ranks; the subfolders an item names
// later in its text (core/platform/linux/, core/modules/clock/, ...) and every subfolder it does
// not name belong to their listed parent: the Linux layer and the fakes stand at the platform
// interfaces' level, each module at the modules' level. A file belongs to the listed folder that
// is the longest prefix of its path.
//
// An include "x/y.hpp" or <x/y.hpp> (paths are from the repository root; a quoted one may also
// be beside the including file) is upward when the header's folder is listed after the including
// file's folder. A path is read as the compiler finds the file, so "core/notch/../../app/run.hpp"
// is app/run.hpp. Includes within one folder, of folders listed earlier, and of headers outside
// every listed folder (system headers, generated headers, tests/) are allowed.
//
// Prints each upward include and the count; exits 1 when there is one.
// Usage: node scripts/check-layout.mjs [repository root]

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(process.argv[2] ?? path.join(path.dirname(fileURLToPath(import.meta.url)), '..'));

function layoutOrder(readme) {
  const lines = readme.split('\n');
  const start = lines.findIndex((l) => /^## Layout\s*$/.test(l));
  if (start < 0) throw new Error('README.md has no "## Layout" section');
  const order = [];
  for (const line of lines.slice(start + 1)) {
    if (/^## /.test(line)) break;
    const m = /^- `((?:core\/[^`]*|app)\/?)`/.exec(line);
    if (m) order.push(m[1].replace(/\/?$/, '/'));
  }
  if (order.length === 0) throw new Error('the Layout section lists no core/ or app/ folder');
  return order;
}

// The header that one line of `file` includes, as a path from the repository root, or null when
// the line includes nothing.
function includedPath(file, line) {
  const m = /^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)/.exec(line);
  if (!m) return null;
  const clean = (p) => path.posix.normalize(p).replace(/^(\.\/)+/, '');
  if (m[1] !== undefined) {
    const beside = clean(path.posix.join(path.posix.dirname(file), m[1]));
    if (!beside.startsWith('../') && fs.existsSync(path.join(root, beside))) return beside;
  }
  return clean(m[1] ?? m[2]);
}

function folderOf(file, order) {
  let best = -1;
  for (let i = 0; i < order.length; i++) {
    if (file.startsWith(order[i]) && (best < 0 || order[i].length > order[best].length)) best = i;
  }
  return best;
}

function sourcesUnder(dir) {
  const out = [];
  const abs = path.join(root, dir);
  if (!fs.existsSync(abs)) return out;
  for (const entry of fs.readdirSync(abs, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile() || !/\.(cpp|hpp|h|cc)$/.test(entry.name)) continue;
    const full = path.join(entry.parentPath ?? entry.path, entry.name);
    out.push(path.relative(root, full).split(path.sep).join('/'));
  }
  return out;
}

const order = layoutOrder(fs.readFileSync(path.join(root, 'README.md'), 'utf8'));
const files = new Set();
for (const dir of order) for (const f of sourcesUnder(dir)) files.add(f);

let upward = 0;
for (const file of [...files].sort()) {
  const own = folderOf(file, order);
  const text = fs.readFileSync(path.join(root, file), 'utf8');
  text.split('\n').forEach((line, n) => {
    const target = includedPath(file, line);
    if (target === null) return;
    const theirs = folderOf(target, order);
    if (theirs > own) {
      upward++;
      console.log(`${file}:${n + 1}: ${order[own]} includes ${target} (${order[theirs]}, listed above it)`);
    }
  });
}
console.log(`layout order (bottom up): ${order.join(' ')}`);
console.log(`${upward} upward include${upward === 1 ? '' : 's'}`);
process.exit(upward === 0 ? 0 : 1);
