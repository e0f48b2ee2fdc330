// outputs: 1920x1080 1920x1080
// Context menus with the notch on the second of two monitors that the toolkit knows (each on an
// output of its own): a right click on a Claude Code session row and on a pin opens the menu at
// the pointer, on the notch's monitor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  BIN, Session, freePort, geometry, run, screenCapture, sleep, waitFor, xprop, xwininfo,
} from './lib/driver.mjs';
import { Notch } from './lib/notch.mjs';

const CONFIG_DIR = path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app');
const SESSION = 'menus-session';
const RIGHT = { x: 1920, y: 0, width: 1920, height: 1080 };
let session;
let notch;
let port;

// Every shown menu window of the program.
async function shownMenus() {
  const { stdout } = await run('xwininfo', ['-root', '-tree']);
  const name = path.basename(BIN);
  const menus = [];
  for (const [, id, instance] of stdout.matchAll(/(0x[0-9a-f]+) "[^"]*": \("([^"]*)" "[^"]*"\)/g)) {
    if (instance !== name) continue;
    try {
      if (/MENU/.test(await xprop(id, '_NET_WM_WINDOW_TYPE')) &&
        (await xwininfo(id)).includes('IsViewable')) menus.push(id);
    } catch {
      // gone meanwhile
    }
  }
  return menus;
}

// A right click on the element as a user gives it; returns where the pointer was and the box
// of the menu that opened. A click that lands while the page is still busy is answered by
// nothing, and the user clicks again.
async function menuAt(selector, what) {
  let last = null;
  for (let attempt = 0; attempt < 5; ++attempt) {
    const target = await notch.rect(selector);
    assert.ok(target, `${what} in the page`);
    await notch.pointer(target.x, target.y);
    await sleep(200);
    const { stdout } = await run('xdotool', ['getmouselocation', '--shell']);
    const pointer = { x: Number(/X=(\d+)/.exec(stdout)[1]), y: Number(/Y=(\d+)/.exec(stdout)[1]) };
    await run('xdotool', ['click', '3']);
    const menu = await waitFor(`the menu of ${what}`, async () => (await shownMenus())[0], 3000)
      .catch(() => null);
    if (menu) {
      // The menu has found its place once it stays put.
      let box = await geometry(menu);
      for (;;) {
        await sleep(150);
        const again = await geometry(menu);
        if (JSON.stringify(again) === JSON.stringify(box)) break;
        box = again;
      }
      return { pointer, box };
    }
    last = pointer;
  }
  throw new Error(`no menu opened for ${what} after five right clicks (pointer last at ${JSON.stringify(last)})`);
}

async function closeMenu() {
  await run('xdotool', ['key', 'Escape']);
  await waitFor('the menu to close', async () => (await shownMenus()).length === 0, 5000);
}

// The menu's top left corner sits at the pointer (the window may carry a few pixels of shadow
// around the drawn menu) and the whole menu lies on the right monitor.
function assertAtPointer({ pointer, box }, what) {
  const seen = `${what}: pointer at ${pointer.x},${pointer.y}, menu ${box.width}x${box.height} at ${box.x},${box.y}`;
  assert.ok(Math.abs(box.x - pointer.x) <= 24 && Math.abs(box.y - pointer.y) <= 24, seen);
  assert.ok(box.x >= RIGHT.x && box.x + box.width <= RIGHT.x + RIGHT.width
    && box.y >= RIGHT.y && box.y + box.height <= RIGHT.y + RIGHT.height, `on the right monitor: ${seen}`);
}

before(async () => {
  port = await freePort();
  mkdirSync(CONFIG_DIR, { recursive: true });
  writeFileSync(path.join(CONFIG_DIR, 'config.json'), JSON.stringify({
    schemaVersion: 2,
    soundEnabled: false,
    placement: { edge: 'top', style: 'notch', screen: 'DUMMY1' },
    moduleOrder: ['claude-code', 'clock'],
    pins: { clock: 'auto' },
    modules: {
      'claude-code': { enabled: true, serverPort: port },
      clock: { enabled: true },
      media: { enabled: false },
    },
  }));
  session = await Session.start();
  notch = await Notch.find(session);
  await waitFor('the notch on the right monitor', async () => {
    const { x, width } = await notch.readOrigin().then(() => geometry(notch.window));
    return x === RIGHT.x && width === RIGHT.width;
  });
});

after(async () => {
  await session?.stop();
});

test('the menus of a session row and of a pin open at the pointer on the second monitor', async () => {
  // The toolkit knows both monitors.
  const { stdout } = await run('xrandr', ['--listactivemonitors']);
  assert.match(stdout, /Monitors: 2/);

  const token = readFileSync(path.join(CONFIG_DIR, 'hook-token'), 'utf8');
  const { stdout: status } = await run('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}',
    '--max-time', '5', '-H', 'Content-Type: application/json',
    '-H', `Authorization: Bearer ${token}`, '--data-binary', JSON.stringify({
      session_id: SESSION, hook_event_name: 'UserPromptSubmit',
      cwd: path.join(process.env.HOME, 'work', 'menus'), transcript_path: '/nowhere/t.jsonl',
    }), `http://127.0.0.1:${port}/quorvel/hook`]);
  assert.equal(status, '200', 'the hook is taken');
  // The session's row in the open notch, opened by the pointer as a user does.
  const row = `[data-item="claude-code:${SESSION}"]`;
  await notch.open({ selector: row });
  await notch.settled(row, { stillMs: 300 });

  const onRow = await menuAt(row, 'the session row');
  await screenCapture('menus-monitors-session-row');
  assertAtPointer(onRow, 'the session row');
  await closeMenu();

  await waitFor('the pin', () => notch.rect('.pin'));
  const onPin = await menuAt('.pin', 'the pin');
  await screenCapture('menus-monitors-pin');
  assertAtPointer(onPin, 'the pin');
  await closeMenu();
});
