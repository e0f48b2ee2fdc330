// Other programs' windows open and maximise exactly where they would without the notch, whatever
// edge the notch is on, under openbox and under xfwm4: the notch window covers a whole strip of
// the screen, and a window manager must not make room for it. The notch stays above them.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  BIN, geometry, run, sleep, waitFor, windowsNamed, xprop, xwininfo, programPids, screenCapture,
  ended,
} from './lib/driver.mjs';

const TOOLS = process.env.QUORVEL_TOOLS;
if (!TOOLS) throw new Error('set QUORVEL_TOOLS to the folder of the test tools');
const MAXIMIZE = path.join(TOOLS, 'wm_maximize');

const children = new Set();
function start(command, args) {
  const child = spawn(command, args, { stdio: 'ignore' });
  children.add(child);
  child.on('exit', () => children.delete(child));
  return child;
}
async function stop(child) {
  await ended(child);
}

// The window manager in charge now, by the name on its check window.
async function windowManager() {
  const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']);
  const check = stdout.match(/window id # (0x[0-9a-f]+)/)?.[1];
  if (!check) return null;
  return (await xprop(check, '_NET_WM_NAME')).match(/"(.*)"/)?.[1] ?? null;
}

async function useWindowManager(name) {
  if ((await windowManager())?.toLowerCase() === name) return;
  start(name, name === 'xfwm4' ? ['--replace', '--compositor=off'] : ['--replace']);
  await waitFor(`${name} to take over`, async () => (await windowManager())?.toLowerCase() === name);
  await sleep(500);
}

// Where a new window of another program opens, and where it goes when maximised.
async function probe(shot = null) {
  const title = 'probe';
  const message = start('xmessage', ['-name', title, 'A window of another program']);
  try {
    const id = (await waitFor('the other window', async () => {
      const ids = await windowsNamed(title);
      for (const w of ids) {
        if ((await xwininfo(w)).includes('IsViewable')) return [w];
      }
      return null;
    }))[0];
    // Placed once the window manager has framed it; read it when it stops moving.
    let last = null;
    const opened = await waitFor('the other window to be placed', async () => {
      const now = await geometry(id);
      const same = last && JSON.stringify(now) === JSON.stringify(last);
      last = now;
      return same ? now : null;
    }, 10000, 300);
    if (shot) await screenCapture(shot);
    await run(MAXIMIZE, [id]);
    last = null;
    const maximised = await waitFor('the other window to be maximised', async () => {
      const now = await geometry(id);
      const same = last && JSON.stringify(now) === JSON.stringify(last) && now.width > opened.width;
      last = now;
      return same ? now : null;
    }, 10000, 300);
    return { id, opened, maximised };
  } finally {
    await stop(message);
  }
}

const configDir = path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app');

// The notch window where placement put it for the edge.
async function notchOn(edge) {
  return waitFor(`the notch on the ${edge} edge`, async () => {
    for (const id of await windowsNamed('Quorvel')) {
      if (!(await xprop(id, 'WM_STATE')).includes('Normal')) continue;
      const g = await geometry(id);
      const placed = {
        top: g.y === 0 && g.width === 1920 && g.height === 600,
        bottom: g.y === 480 && g.width === 1920 && g.height === 600,
        left: g.x === 0 && g.width === 400 && g.height === 1080,
        right: g.x === 1520 && g.width === 400 && g.height === 1080,
      }[edge];
      if (placed) return id;
    }
    return null;
  }, 20000, 200);
}

async function stackedAbove(upper, lower) {
  const { stdout } = await run('xprop', ['-root', '_NET_CLIENT_LIST_STACKING']);
  const order = [...stdout.matchAll(/0x[0-9a-f]+/g)].map((m) => Number(m[0]));
  return order.indexOf(Number(upper)) > order.indexOf(Number(lower));
}

after(async () => {
  for (const child of [...children]) await stop(child);
});

for (const wm of ['openbox', 'xfwm4']) {
  test(`under ${wm}, new and maximised windows are where they would be without the notch`, async () => {
    await useWindowManager(wm);
    const without = await probe();
    for (const edge of ['top', 'bottom', 'left', 'right']) {
      mkdirSync(configDir, { recursive: true });
      writeFileSync(path.join(configDir, 'config.json'),
        JSON.stringify({ schemaVersion: 2, placement: { edge } }));
      const program = spawn(BIN, [], { stdio: ['ignore', 'pipe', 'ignore'] });
      children.add(program);
      program.on('exit', () => children.delete(program));
      let output = '';
      program.stdout.on('data', (chunk) => { output += chunk; });
      try {
        const notch = await notchOn(edge);
        await waitFor('the notch page', () => output.includes('notch page loaded'), 30000);
        const withNotch = await probe(edge === 'top' ? `other-windows-${wm}-top` : null);
        assert.deepEqual(withNotch.opened, without.opened, `a new window, notch on the ${edge} edge`);
        assert.deepEqual(withNotch.maximised, without.maximised, `a maximised window, notch on the ${edge} edge`);
        // Still above the others, also above the one opened last.
        const other = start('xmessage', ['-name', 'above', 'Another window']);
        const id = (await waitFor('a window to stack under', async () => (await windowsNamed('above'))[0]));
        await waitFor('the notch above it', () => stackedAbove(notch, id));
        await stop(other);
      } finally {
        await stop(program);
        await waitFor('the program to end', async () => (await programPids()).length === 0, 10000);
      }
    }
  });
}
