// The tray as a user meets it: the icon registers with a StatusNotifier host with the program's
// title, tooltip and icon, and its menu lists settings, show / hide, a separator and quit (read
// over dbusmenu, as a panel reads it); the entries act; a left click on the icon opens the
// settings window and a right click its menu, with a StatusNotifier host and with only an XEmbed
// tray (trayer); hiding and showing the notch, or a second launch, keeps its window hints; a right
// click on the notch pops up the module's menu and the choice takes effect.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import {
  BIN, Session, embeddedTrayIcon, notchWindow, waitFor, windowsNamed, xprop, xwininfo, programPids,
  screenCapture, run, sleep, secondLaunch, exitOf, ended,
} from './lib/driver.mjs';
import { TrayHost, sni } from './lib/tray.mjs';

let host;
let session;
let item;

const mapState = async (id) => (await xwininfo(id)).match(/Map State: (\w+)/)?.[1];

// What the window manager was told about the notch window, as xprop shows it.
async function hints(id) {
  const text = await xprop(id, '_NET_WM_WINDOW_TYPE', '_NET_WM_STATE', '_NET_WM_DESKTOP', 'WM_HINTS');
  const state = text.match(/_NET_WM_STATE\(ATOM\) = (.*)/)?.[1].split(', ').sort() ?? [];
  return {
    type: text.match(/_NET_WM_WINDOW_TYPE\(ATOM\) = (\S+)/)?.[1],
    state,
    desktop: text.match(/_NET_WM_DESKTOP\(CARDINAL\) = (\d+)/)?.[1],
    input: text.match(/Client accepts input or input focus: (\w+)/)?.[1],
  };
}

// On every workspace (the desktop "all"; openbox shows no sticky state), above the others, never in a task bar or pager,
// never focused by being shown.
const OVERLAY = {
  type: '_NET_WM_WINDOW_TYPE_SPLASH',
  state: ['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_SKIP_PAGER', '_NET_WM_STATE_SKIP_TASKBAR'],
  desktop: '4294967295',
  input: 'False',
};

// The program's popup menu on the screen, if one is shown.
async function shownMenu() {
  const { stdout } = await run('xwininfo', ['-root', '-tree']);
  const ids = [...stdout.matchAll(/(0x[0-9a-f]+) "quorvel": \("quorvel" "Quorvel"\)/g)].map((m) => m[1]);
  for (const id of ids) {
    try {
      const type = await xprop(id, '_NET_WM_WINDOW_TYPE');
      if (/MENU/.test(type) && (await mapState(id)) === 'IsViewable') return id;
    } catch {
      // a window that went away meanwhile
    }
  }
  return null;
}

async function settingsShown() {
  for (const id of await windowsNamed('Quorvel settings')) {
    if ((await mapState(id)) === 'IsViewable') return id;
  }
  return null;
}

async function closeMenu() {
  await run('xdotool', ['key', 'Escape']);
  await waitFor('the menu to close', async () => (await shownMenu()) === null, 5000);
}

before(async () => {
  host = await TrayHost.start();
  session = await Session.start();
  item = await host.firstItem();
});

after(async () => {
  await session?.stop();
  await host?.stop();
});

test('the tray item registers with the title, icon and menu of the program', async () => {
  const tray = await host.readMenu(item);
  assert.equal(tray.Title, 'Quorvel');
  assert.equal(tray.Status, 'Active');
  assert.equal(tray.ToolTip.title, 'Quorvel');
  assert.ok(tray.IconPixmap.length > 0, 'the icon comes as pixmaps');
  for (const pixmap of tray.IconPixmap) {
    assert.ok(pixmap.width >= 16 && pixmap.width === pixmap.height, JSON.stringify(pixmap));
    assert.ok(pixmap.complete && pixmap.visible, JSON.stringify(pixmap));
  }
  assert.deepEqual(tray.menu.map((e) => [e.type, e.label, e.enabled, e.toggle]), [
    ['standard', 'Settings…', true, ''],
    ['standard', 'Show / hide the notch', true, ''],
    ['separator', '', true, ''],
    ['standard', 'Quit Quorvel', true, ''],
  ]);
});

test('a left click on the icon opens the settings window, a right click its menu', async () => {
  await sni('context', item.bus, item.path, '1800', '1000');
  await waitFor('the tray menu', shownMenu, 5000);
  await screenCapture('tray-sni-context-menu');
  assert.equal(await settingsShown(), null, 'a right click opens no settings window');
  await closeMenu();
  await sni('activate', item.bus, item.path);
  await waitFor('the settings window', settingsShown);
  assert.equal(await shownMenu(), null, 'a left click opens no menu');
});

test('"toggle" hides the notch and shows it again, with all its window hints', async () => {
  const notch = await notchWindow();
  assert.equal(await mapState(notch), 'IsViewable');
  assert.deepEqual(await hints(notch), OVERLAY);
  await host.clickEntry(item, 'Show / hide the notch');
  await waitFor('the notch to hide', async () => (await mapState(notch)) === 'IsUnMapped');
  await screenCapture('tray-notch-hidden');
  await host.clickEntry(item, 'Show / hide the notch');
  await waitFor('the notch to show', async () => (await mapState(notch)) === 'IsViewable');
  await waitFor('the hints of the shown notch', async () =>
    JSON.stringify(await hints(notch)) === JSON.stringify(OVERLAY), 5000).catch(() => {});
  assert.deepEqual(await hints(notch), OVERLAY);
  // The program still answers.
  assert.equal((await session.invoke('get_status')).ok, true);
});

test('a second launch shows the hidden notch with all its window hints', async () => {
  const notch = await notchWindow();
  await host.clickEntry(item, 'Show / hide the notch');
  await waitFor('the notch to hide', async () => (await mapState(notch)) === 'IsUnMapped');
  assert.equal(await secondLaunch(), 0);
  await waitFor('the notch to show', async () => (await mapState(notch)) === 'IsViewable');
  await waitFor('the hints of the shown notch', async () =>
    JSON.stringify(await hints(notch)) === JSON.stringify(OVERLAY), 5000).catch(() => {});
  assert.deepEqual(await hints(notch), OVERLAY);
});

test('a right click on a notch item pops up its menu and the choice is carried out', async () => {
  const notch = await notchWindow();
  const geometry = await xwininfo(notch);
  const left = Number(geometry.match(/Absolute upper-left X:\s+(-?\d+)/)[1]);
  const top = Number(geometry.match(/Absolute upper-left Y:\s+(-?\d+)/)[1]);
  const rectOf = (selector) => session.execute(
    `const e = document.querySelector(arguments[0]); if (!e) return null;
     const r = e.getBoundingClientRect(); return r.width > 0 ? { x: r.x, y: r.y, w: r.width, h: r.height } : null;`,
    [selector]);
  // Over the notch it opens into cards; the clock's row is the item to right-click.
  const notchBox = await waitFor('the notch', () => rectOf('.notch'));
  await run('xdotool', ['mousemove', String(Math.round(left + notchBox.x + notchBox.w / 2)),
    String(Math.round(top + notchBox.y + notchBox.h / 2))]);
  // The card opens with a motion: the row is clicked once it has stopped moving.
  let last = null;
  const row = await waitFor('the clock row to settle', async () => {
    const now = await rectOf('[data-item^="clock:"]');
    const settled = now && last && JSON.stringify(now) === JSON.stringify(last);
    last = now;
    return settled ? now : null;
  }, 15000, 250);
  const x = Math.round(left + row.x + row.w / 2);
  const y = Math.round(top + row.y + row.h / 2);
  // The menu is a popup window of the program at the pointer. A right click that lands while
  // the card still settles is answered by nothing, as for a user, who clicks again.
  const findMenu = shownMenu;
  let menu = null;
  for (let attempt = 0; attempt < 5 && !menu; ++attempt) {
    await run('xdotool', ['mousemove', String(x), String(y), 'click', '3']);
    menu = await waitFor('the context menu', findMenu, 3000).catch(() => null);
  }
  assert.ok(menu, 'the context menu appears');
  await screenCapture('tray-context-menu');
  // Its one entry, "Pin", chosen with the pointer: a key pressed before the menu has taken the
  // keyboard would go astray.
  const menuGeometry = await xwininfo(menu);
  const menuX = Number(menuGeometry.match(/Absolute upper-left X:\s+(-?\d+)/)[1]);
  const menuY = Number(menuGeometry.match(/Absolute upper-left Y:\s+(-?\d+)/)[1]);
  const menuW = Number(menuGeometry.match(/Width:\s+(\d+)/)[1]);
  const menuH = Number(menuGeometry.match(/Height:\s+(\d+)/)[1]);
  await run('xdotool', ['mousemove', String(menuX + Math.round(menuW / 2)),
    String(menuY + Math.round(menuH / 2))]);
  await sleep(200);
  await run('xdotool', ['click', '1']);
  const configFile = path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app', 'config.json');
  await waitFor('the clock to be pinned', () =>
    JSON.parse(readFileSync(configFile, 'utf8')).pins?.clock === 'auto');
});

test('"settings" opens the settings window', async () => {
  await host.clickEntry(item, 'Settings…');
  await waitFor('the settings window', async () => (await session.handles()).length >= 2);
});

test('"quit" ends the program with exit code 0', async () => {
  await session.stop();
  session = null;
  host.forget();
  const program = spawn(BIN, [], { stdio: 'ignore' });
  const mine = await host.firstItem();
  await host.clickEntry(mine, 'Quit Quorvel');
  assert.equal(await exitOf(program, 'the program after "Quit Quorvel"'), 0);
  assert.deepEqual(await programPids(), []);
});

// The icon embedded in trayer's panel, once the tray has given it its size.
// The toolkit's complaints among what the program printed.
const complaints = (output) => output.split('\n').filter((l) => /-(WARNING|CRITICAL) \*\*/.test(l));

test('with only an XEmbed tray the icon is embedded in it; left click: settings, right: menu', async () => {
  await host.stop();
  const trayer = spawn('trayer', ['--edge', 'bottom', '--align', 'right', '--widthtype', 'request',
    '--height', '32', '--transparent', 'false', '--tint', '0x404040'], { stdio: 'ignore' });
  let program = null;
  let output = '';
  const start = () => {
    program = spawn(BIN, [], { stdio: ['ignore', 'ignore', 'pipe'] });
    program.stderr.on('data', (chunk) => { output += chunk; });
  };
  const end = async () => {
    if (program.exitCode === null && program.signalCode === null) {
      await ended(program);
    }
  };
  try {
    // Whether the icon is embedded cleanly depends on how the tray's embedding interleaves with
    // the program's start: a few starts, each printing no toolkit complaint.
    for (let attempt = 1; attempt < 5; ++attempt) {
      start();
      await waitFor('the icon in the tray', embeddedTrayIcon);
      await sleep(300);
      await end();
    }
    start();
    const embedded = await waitFor('the icon in the tray', embeddedTrayIcon);
    assert.ok(embedded.width >= 16 && embedded.height >= 16, JSON.stringify(embedded));
    await sleep(300);
    await screenCapture('tray-xembed');
    const info = await xwininfo(embedded.id);
    const x = Number(info.match(/Absolute upper-left X:\s+(-?\d+)/)[1]) + Math.round(embedded.width / 2);
    const y = Number(info.match(/Absolute upper-left Y:\s+(-?\d+)/)[1]) + Math.round(embedded.height / 2);
    await run('xdotool', ['mousemove', String(x), String(y), 'click', '3']);
    await waitFor('the tray menu', shownMenu, 5000);
    await screenCapture('tray-xembed-menu');
    assert.equal(await settingsShown(), null, 'a right click opens no settings window');
    await closeMenu();
    // A busy machine may take a while to make the window; a user who sees nothing clicks again.
    await waitFor('the settings window', async () => {
      await run('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
      return waitFor('the settings window to show', settingsShown, 10000).catch(() => null);
    }, 40000, 0);
    assert.equal(await shownMenu(), null, 'a left click opens no menu');
    assert.deepEqual(complaints(output), []);
  } finally {
    if (program !== null) await end();
    trayer.kill();
    await waitFor('the program to end', async () => (await programPids()).length === 0, 10000);
  }
});
