// Launching the program just as its first instance quits: the name on the session bus is still
// owned when the new launch looks, and gone before the hand-over is answered.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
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
