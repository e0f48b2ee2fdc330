// Launching the program just as its first instance quits: the name on the session bus is still
// owned when the new launch looks, and gone before the hand-over is answered.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import {
  BIN, ended, exitOf, notchWindow, programPids, sleep, waitFor, xprop,
} from './lib/driver.mjs';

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

// Ends every child of the tests before and waits until no program of this session is left.
async function noProgramLeft() {
  for (const child of children) await ended(child);
  await waitFor('no program running', async () => (await programPids()).length === 0, 10000);
}

// A launch of the program whose standard error is kept for a failure message.
function launch() {
  const program = spawn(BIN, [], { stdio: ['ignore', 'ignore', 'pipe'] });
  children.push(program);
  program.output = '';
  program.stderr.on('data', (chunk) => { program.output += chunk; });
  return program;
}

// The notch window of this launch (by the process that owns it), or null.
async function notchOf(program) {
  const id = await notchWindow();
  const owner = Number((await xprop(id, '_NET_WM_PID')).match(/= (\d+)/)?.[1]);
  return owner === program.pid ? id : null;
}

// Fails with what the launch said if it has ended.
function stillRunning(program, what) {
  if (program.exitCode !== null || program.signalCode !== null) {
    throw new Error(`${what} ended with ${program.exitCode ?? program.signalCode}: ${program.output}`);
  }
}

// Waits for the launch's notch, failing with what it said if it ends instead.
async function becomesTheProgram(program, what) {
  await waitFor(`the notch of ${what}`, async () => {
    stillRunning(program, what);
    return notchOf(program);
  }, 30000);
  assert.deepEqual(await programPids(), [program.pid], what);
}

test('a launch whose hand-over meets an instance that leaves becomes the running instance', async () => {
  // The first instance takes the launch's registration, then leaves once the launch has handed
  // its command line over to it, at once or a little later.
  for (const delay of [0, 60, 150, 400]) {
    await noProgramLeft();
    const leaving = spawn(path.join(TOOLS, 'leaving_instance'),
      ['dev.quorvel.app', 'hand-over', String(delay)], { stdio: ['ignore', 'pipe', 'inherit'] });
    children.push(leaving);
    let ready = false;
    createInterface({ input: leaving.stdout }).on('line', (line) => { ready ||= line === 'ready'; });
    await waitFor('the first instance on the bus', () => ready, 10000);

    const program = launch();
    assert.equal(await exitOf(leaving, `the first instance leaving ${delay} ms into the hand-over`), 0);
    await becomesTheProgram(program, `the launch whose hand-over was left after ${delay} ms`);
  }
});

test('a launch during a quit ends with one program running, or handed over before the quit', async (t) => {
  // How long a second launch takes to hand over and end here, on this machine as loaded now.
  await noProgramLeft();
  await becomesTheProgram(launch(), 'the first instance');
  const started = Date.now();
  assert.equal(await exitOf(launch(), 'a second launch handing over'), 0);
  const handOver = Date.now() - started;
  // The running program ends (SIGTERM ends it at once, as Quit in the tray does) this share of
  // that time after the second launch started: before it looks, while it registers, while it
  // hands over, around when the answer comes.
  const outcomes = [];
  for (const share of [0, 0.25, 0.5, 0.7, 0.8, 0.85, 0.9, 0.95, 1, 1.1]) {
    const offset = Math.round(share * handOver);
    await noProgramLeft();
    const first = launch();
    await becomesTheProgram(first, 'the first instance');
    const second = launch();
    await sleep(offset);
    first.kill('SIGTERM');
    await exitOf(first, 'the first instance quitting');
    const what = `a launch ${offset} ms before the quit`;
    // A hand-over the first instance answered before it quit ends the launch with 0: the user
    // launched, then quit. Anything else must leave the launch running as the program.
    const outcome = await waitFor(`${what} to end or show its notch`, async () => {
      if (second.exitCode === 0) return 'handed over';
      stillRunning(second, what);
      return (await notchOf(second)) && 'became the program';
    }, 30000);
    if (outcome !== 'handed over') assert.deepEqual(await programPids(), [second.pid], what);
    outcomes.push(`${offset} ms: ${outcome}`);
  }
  t.diagnostic(`a hand-over takes ${handOver} ms; ${outcomes.join(', ')}`);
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
  await noProgramLeft();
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
