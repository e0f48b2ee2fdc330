// Launching the program just as its first instance quits: the name on the session bus is still
// owned when the new launch looks, and gone before the hand-over is answered.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { BIN, ended, exitOf, notchWindow, programPids, waitFor } from './lib/driver.mjs';

const TOOLS = process.env.QUORVEL_TOOLS ?? path.resolve('build/test/tests');
const children = [];

after(async () => {
  for (const child of children) await ended(child, 'SIGKILL');
});

test('a launch that meets a first instance leaving the bus becomes the running instance', async () => {
  const leaving = spawn(path.join(TOOLS, 'leaving_instance'), ['dev.quorvel.app'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(leaving);
  let ready = false;
  createInterface({ input: leaving.stdout }).on('line', (line) => { ready ||= line === 'ready'; });
  await waitFor('the first instance on the bus', () => ready, 10000);

  let output = '';
  const program = spawn(BIN, [], { stdio: ['ignore', 'ignore', 'pipe'] });
  children.push(program);
  program.stderr.on('data', (chunk) => { output += chunk; });
  // The launch asked the first instance, which left without an answer.
  assert.equal(await exitOf(leaving, 'the first instance leaving'), 0);
  // It did not give up: it is the program now, with its notch shown.
  await waitFor('the notch of the new launch', async () => {
    if (program.exitCode !== null) throw new Error(`the launch ended with ${program.exitCode}: ${output}`);
    return notchWindow();
  }, 30000);
  assert.equal(program.exitCode, null, output);
  assert.deepEqual(await programPids(), [program.pid]);
});

// The environment of the program's web process (its child), or null before it has started.
function webProcessEnvironment(program) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(parent) !== program.pid || !/WebProc/.test(stat)) continue;
      return new Map(readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').filter(Boolean)
        .map((pair) => [pair.slice(0, pair.indexOf('=')), pair.slice(pair.indexOf('=') + 1)]));
    } catch {
      // gone
    }
  }
  return null;
}

test('the web process paints on the CPU where GL is software, unless the user chose', async () => {
  for (const child of children) await ended(child);
  await waitFor('no program running', async () => (await programPids()).length === 0, 10000);
  let software = true;
  try {
    software = !readdirSync('/dev/dri').some((name) => name.startsWith('renderD'));
  } catch {
    // no GPU at all
  }
  const NAME = 'WEBKIT_SKIA_ENABLE_CPU_RENDERING';
  for (const [given, expected] of [[undefined, software ? '1' : undefined], ['0', '0']]) {
    const env = { ...process.env };
    delete env[NAME];
    if (given !== undefined) env[NAME] = given;
    const program = spawn(BIN, [], { stdio: 'ignore', env });
    children.push(program);
    const seen = await waitFor('the web process of the program', () => webProcessEnvironment(program),
      30000);
    assert.equal(seen.get(NAME), expected, `${NAME} given to the program: ${given}`);
    await ended(program);
    await waitFor('the program to end', async () => (await programPids()).length === 0, 10000);
  }
});
