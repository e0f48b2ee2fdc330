// The layout check on a small repository of its own: one file in core/base/ per include line,
// and which of those lines it reports as reaching upward, to which header.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const script = fileURLToPath(new URL('../../scripts/check-layout.mjs', import.meta.url));

const README = `# A project

## Layout

- \`core/base/\` the bottom
- \`core/state/\` above it
- \`app/\` the top
`;

const HEADERS = ['core/base/log.hpp', 'core/state/app.hpp', 'app/run.hpp'];

// An include line in core/base/ -> the header it is reported to reach upward, or null.
const CASES = [
  ['#include "core/state/app.hpp"', 'core/state/app.hpp'],
  ['#include <core/state/app.hpp>', 'core/state/app.hpp'],
  ['  #  include<app/run.hpp>', 'app/run.hpp'],
  ['#include "../state/app.hpp"', 'core/state/app.hpp'],
  ['#include "core/base/../../app/run.hpp"', 'app/run.hpp'],
  ['#include <core/base/../state/app.hpp>', 'core/state/app.hpp'],
  ['#include "./core/state/app.hpp"', 'core/state/app.hpp'],
  ['#include "core/state/../base/log.hpp"', null],
  ['#include "log.hpp"', null],
  ['#include <core/base/log.hpp>', null],
  ['#include <vector>', null],
  ['#include <gtk/gtk.h>', null],
  ['// #include "app/run.hpp"', null],
];

test('include lines: which reach upward, and where they point', () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'layout-'));
  try {
    fs.writeFileSync(path.join(root, 'README.md'), README);
    for (const header of HEADERS) {
      fs.mkdirSync(path.join(root, path.dirname(header)), { recursive: true });
      fs.writeFileSync(path.join(root, header), '#pragma once\n');
    }
    CASES.forEach(([line], i) => {
      fs.writeFileSync(path.join(root, `core/base/case${i}.cpp`), `${line}\n`);
    });

    const run = spawnSync(process.execPath, [script, root], { encoding: 'utf8' });
    const reported = new Map();
    for (const found of run.stdout.matchAll(/^core\/base\/case(\d+)\.cpp:1: core\/base\/ includes (\S+) /gm)) {
      reported.set(Number(found[1]), found[2]);
    }
    const seen = CASES.map(([line], i) => [line, reported.get(i) ?? null]);
    assert.deepEqual(seen, CASES, `the check printed:\n${run.stdout}${run.stderr}`);
    assert.equal(run.status, CASES.some(([, target]) => target !== null) ? 1 : 0);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});
