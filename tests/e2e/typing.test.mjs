// Typing into the notch: a click on the timer's value lets the notch take the keyboard from the
// window the user works in, real keys type the new value, and the keyboard goes back to that
// window afterwards (after Enter, and after a click elsewhere ends the edit).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import {
  Session, run, screenCapture, sleep, waitFor, windowsNamed, xwininfo, writeConfig,
} from './lib/driver.mjs';
import { Notch, invokeOk } from './lib/notch.mjs';

const TOOLS = process.env.QUORVEL_TOOLS ?? path.resolve('build/tests');

let session;
let notch;
let keyLog;

const timerItem = (snapshot) => snapshot.sections.find((s) => s.module === 'timer')
  ?.items.find((i) => i.id === 'timer:timer');

async function activeWindow() {
  const { stdout } = await run('xprop', ['-root', '_NET_ACTIVE_WINDOW']);
  return Number(stdout.match(/window id # (0x[0-9a-f]+)/)?.[1] ?? 0);
}

async function focusedWindow() {
  const { stdout } = await run('xdotool', ['getwindowfocus']);
  return Number(stdout.trim());
}

// A plain window of another program that logs the keys it receives: the window the user was
// working in.
function startKeyLog() {
  const child = spawn(path.join(TOOLS, 'key_log'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  let partial = '';
  child.stdout.on('data', (chunk) => {
    const parts = (partial + chunk.toString()).split('\n');
    partial = parts.pop();
    lines.push(...parts);
  });
  return { child, lines, presses: () => lines.filter((l) => l.startsWith('press ')) };
}

// Gives the keyboard to the key log through the window manager, as a click on it would.
async function activateKeyLog() {
  await run('wmctrl', ['-i', '-a', keyLog.id]);
  await waitFor('the key log active', async () => (await activeWindow()) === keyLog.id
    && (await focusedWindow()) === keyLog.id, 5000);
}

// The cards grow in as the notch opens; on a loaded software-rendered display their growth may
// start late, so an element has to stay put for a whole second.
const settledStill = (selector) => notch.settled(selector, { stillMs: 1000, timeoutMs: 30000 });

const VALUE = '[data-item="timer:timer"] .stepper-value.editable';
const INPUT = '[data-item="timer:timer"] .stepper-input';

const typingOpen = () => session.execute(
  `return document.activeElement?.matches(${JSON.stringify(INPUT)}) ?? false;`);

// A real click on the timer's value, until it turns into an input that has the keyboard.
async function clickValue() {
  await waitFor('the value turned into an input', async () => {
    await notch.open();
    const value = await settledStill(VALUE);
    await notch.pointer(value.x, value.y);
    await run('xdotool', ['click', '1']);
    return waitFor('the input', typingOpen, 3000).catch(() => false);
  }, 30000, 0);
  await waitFor('the notch with the keyboard', async () =>
    (await focusedWindow()) === Number(notch.window), 5000);
}

before(async () => {
  writeConfig({
    schemaVersion: 2,
    soundEnabled: false,
    modules: {
      'claude-code': { enabled: false },
      media: { enabled: false },
      clock: { enabled: false },
      timer: { enabled: true, defaultMinutes: 5 },
    },
  });
  session = await Session.start();
  notch = await Notch.find(session);

  keyLog = startKeyLog();
  await waitFor('the key log window', () => keyLog.lines.includes('ready'));
  keyLog.id = Number((await waitFor('the key log window id', async () => {
    const ids = await windowsNamed('key log');
    return ids.length ? ids : null;
  }))[0]);
});

after(async () => {
  keyLog?.child.kill();
  await session?.stop();
});

test('a typed value and Enter set the timer, and the keyboard goes back', async () => {
  await activateKeyLog();
  await clickValue();
  const pressesBefore = keyLog.presses().length;

  await run('xdotool', ['type', '--delay', '60', '1:30']);
  await waitFor('the typed text in the input', () => session.execute(
    `return document.querySelector(${JSON.stringify(INPUT)})?.value === '1:30';`), 3000);
  await screenCapture('typing-value');
  await run('xdotool', ['key', 'Return']);

  await waitFor('the timer set to 01:30', async () =>
    timerItem(await invokeOk(session, 'get_content')).label === '01:30', 5000);
  assert.equal(keyLog.presses().length, pressesBefore, 'the typed keys went to the notch');

  await waitFor('the keyboard back with the key log', async () =>
    (await activeWindow()) === keyLog.id && (await focusedWindow()) === keyLog.id, 5000);
  // And a key the user presses now reaches that window.
  await run('xdotool', ['key', 'q']);
  await waitFor('the key at the key log', () => keyLog.presses().at(-1) === 'press q', 3000);
  assert.equal(await session.execute('return document.querySelector(".stepper-input") === null;'),
    true, 'the input closed');
  await screenCapture('typing-handed-back');
});

test('a click on another window ends the edit with the typed value and keeps that window', async () => {
  await invokeOk(session, 'item_action', { item: 'timer:timer', action: 'input:5:00' });
  await activateKeyLog();
  await clickValue();
  await run('xdotool', ['type', '--delay', '60', '2:15']);
  await waitFor('the typed text in the input', () => session.execute(
    `return document.querySelector(${JSON.stringify(INPUT)})?.value === '2:15';`), 3000);
  // Past the moment a focus loss could still be the notch's own taking of the keyboard.
  await sleep(400);

  // The user clicks into the window they were working in.
  const info = await xwininfo(String(keyLog.id));
  const x = Number(info.match(/Absolute upper-left X:\s+(-?\d+)/)[1]);
  const y = Number(info.match(/Absolute upper-left Y:\s+(-?\d+)/)[1]);
  await run('xdotool', ['mousemove', String(x + 150), String(y + 150)]);
  await run('xdotool', ['click', '1']);

  await waitFor('the timer set to 02:15', async () =>
    timerItem(await invokeOk(session, 'get_content')).label === '02:15', 5000);
  await waitFor('the key log keeps the keyboard', async () =>
    (await activeWindow()) === keyLog.id && (await focusedWindow()) === keyLog.id, 5000);
  const pressesBefore = keyLog.presses().length;
  await run('xdotool', ['key', 'w']);
  await waitFor('the key at the key log', () => keyLog.presses().length > pressesBefore, 3000);
  assert.equal(keyLog.presses().at(-1), 'press w');
});

test('a click on a button of the notch leaves the keyboard where it is', async () => {
  await invokeOk(session, 'item_action', { item: 'timer:timer', action: 'input:5:00' });
  await activateKeyLog();
  await notch.open();
  const increase = await settledStill(
    '[data-item="timer:timer"] .stepper .action[aria-label="Add 1 min"]');
  await notch.pointer(increase.x, increase.y);
  await run('xdotool', ['click', '1']);
  await waitFor('the timer increased', async () =>
    timerItem(await invokeOk(session, 'get_content')).label === '06:00', 5000);
  await sleep(500);
  assert.equal(await activeWindow(), keyLog.id, 'the key log is still the active window');
  assert.equal(await focusedWindow(), keyLog.id, 'the key log still has the keyboard');
  const pressesBefore = keyLog.presses().length;
  await run('xdotool', ['key', 'e']);
  await waitFor('the key at the key log', () => keyLog.presses().length > pressesBefore, 3000);
  assert.equal(keyLog.presses().at(-1), 'press e');
});
