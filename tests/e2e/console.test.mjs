// What the program prints while a user starts it and opens a context menu on the notch: no
// warning or critical message of the toolkit.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import {
  BIN, notchWindow, run, sleep, waitFor, xprop, xwininfo, programPids, screenCapture,
} from './lib/driver.mjs';

let program;

after(async () => {
  program?.kill();
  await waitFor('the program to end', async () => (await programPids()).length === 0, 10000);
});

async function shownMenu() {
  const { stdout } = await run('xwininfo', ['-root', '-tree']);
  const name = path.basename(BIN);
  for (const [, id, instance] of stdout.matchAll(/(0x[0-9a-f]+) "[^"]*": \("([^"]*)" "[^"]*"\)/g)) {
    if (instance !== name) continue;
    try {
      if (/MENU/.test(await xprop(id, '_NET_WM_WINDOW_TYPE')) &&
        (await xwininfo(id)).includes('IsViewable')) return id;
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

test('start-up and a context menu on the notch print no toolkit warnings', async () => {
  let console = '';
  program = spawn(BIN, [], { stdio: ['ignore', 'pipe', 'pipe'] });
  program.stdout.on('data', (chunk) => { console += chunk; });
  program.stderr.on('data', (chunk) => { console += chunk; });
  await waitFor('the notch page', () => console.includes('notch page loaded'), 30000);
  const notch = await notchWindow();
  const info = await xwininfo(notch);
  const width = Number(info.match(/Width:\s+(\d+)/)[1]);
  // A right click on the folded notch at the middle of the top edge, as a user gives it; one
  // that lands while the page is still busy is answered by nothing, and the user clicks again.
  let menu = null;
  for (let attempt = 0; attempt < 5 && !menu; ++attempt) {
    await run('xdotool', ['mousemove', String(width / 2), '300']);
    await sleep(100);
    await run('xdotool', ['mousemove', String(width / 2), '16', 'click', '3']);
    menu = await waitFor('the context menu', shownMenu, 3000).catch(() => null);
  }
  assert.ok(menu, 'the context menu appears');
  await screenCapture('console-context-menu');
  await run('xdotool', ['key', 'Escape']);
  await waitFor('the menu to close', async () => (await shownMenu()) === null, 5000);
  await sleep(500);
  const complaints = console.split('\n').filter((line) => /-(WARNING|CRITICAL) \*\*/.test(line));
  assert.deepEqual(complaints, []);
});
