// The tray as a user meets it: the icon registers with a StatusNotifier host and its menu lists
// settings, show / hide, a separator and quit (read over dbusmenu, as a panel reads it); the
// entries act; with only an XEmbed tray (trayer) the icon is embedded there; a right click on the
// notch pops up the module's menu and the choice takes effect.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import {
  BIN, Session, waitFor, windowsNamed, xprop, xwininfo, programPids, screenCapture, run, sleep,
} from './lib/driver.mjs';

const TOOLS = process.env.QUORVEL_TOOLS;
if (!TOOLS) throw new Error('set QUORVEL_TOOLS to the folder of the test tools');
const SNI = path.join(TOOLS, 'sni_watcher');

let watcher;
let items = [];
let session;
let item;

// The watcher prints one "item <bus> <path>" line per registration.
function startWatcher() {
  const child = spawn(SNI, ['serve'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let ready = false;
  let buffer = '';
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    let end;
    while ((end = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, end);
      buffer = buffer.slice(end + 1);
      if (line === 'ready') ready = true;
      const match = line.match(/^item (\S+) (\S+)$/);
      if (match) items.push({ bus: match[1], path: match[2] });
    }
  });
  return { child, ready: () => waitFor('the StatusNotifier watcher', () => ready) };
}

async function readMenu(at) {
  const { stdout } = await run(SNI, ['menu', at.bus, at.path]);
  return JSON.parse(stdout);
}

async function click(at, label) {
  const { menu } = await readMenu(at);
  const entry = menu.find((e) => e.label === label);
  assert.ok(entry, `a menu entry "${label}"`);
  await run(SNI, ['click', at.bus, at.path, String(entry.id)]);
}

async function notchWindow() {
  return (await waitFor('the notch window', async () => {
    for (const id of await windowsNamed('Quorvel')) {
      if ((await xprop(id, 'WM_STATE')).includes('Normal')) return [id];
    }
    return null;
  }))[0];
}

const mapState = async (id) => (await xwininfo(id)).match(/Map State: (\w+)/)?.[1];

before(async () => {
  const started = startWatcher();
  watcher = started.child;
  await started.ready();
  session = await Session.start();
  item = await waitFor('the tray item to register', () => items[0]);
});

after(async () => {
  await session?.stop();
  watcher?.kill();
});

test('the tray item registers with the title, icon and menu of the program', async () => {
  const tray = await readMenu(item);
  assert.equal(tray.Title, 'Quorvel');
  assert.equal(tray.Status, 'Active');
  const icon = path.join(tray.IconThemePath, `${tray.IconName}.png`);
  assert.ok(existsSync(icon), icon);
  assert.equal(readFileSync(icon).subarray(1, 4).toString(), 'PNG');
  assert.deepEqual(tray.menu.map((e) => [e.type, e.label, e.enabled, e.toggle]), [
    ['standard', 'Settings…', true, ''],
    ['standard', 'Show / hide the notch', true, ''],
    ['separator', '', true, ''],
    ['standard', 'Quit Quorvel', true, ''],
  ]);
});

test('"toggle" hides the notch and shows it again', async () => {
  const notch = await notchWindow();
  assert.equal(await mapState(notch), 'IsViewable');
  await click(item, 'Show / hide the notch');
  await waitFor('the notch to hide', async () => (await mapState(notch)) === 'IsUnMapped');
  await screenCapture('tray-notch-hidden');
  await click(item, 'Show / hide the notch');
  await waitFor('the notch to show', async () => (await mapState(notch)) === 'IsViewable');
  // The program still answers.
  assert.equal((await session.invoke('get_status')).ok, true);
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
  const findMenu = async () => {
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
  };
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
  await click(item, 'Settings…');
  await waitFor('the settings window', async () => (await session.handles()).length >= 2);
});

test('"quit" ends the program with exit code 0', async () => {
  await session.stop();
  session = null;
  items = [];
  const program = spawn(BIN, [], { stdio: 'ignore' });
  const exited = new Promise((resolve) => program.on('exit', (code) => resolve(code)));
  const mine = await waitFor('the tray item to register', () => items[0]);
  await click(mine, 'Quit Quorvel');
  assert.equal(await exited, 0);
  assert.deepEqual(await programPids(), []);
});

test('with only an XEmbed tray the icon is embedded in it', async () => {
  watcher.kill();
  await new Promise((r) => (watcher.exitCode !== null || watcher.signalCode ? r() : watcher.once('exit', r)));
  const trayer = spawn('trayer', ['--edge', 'bottom', '--align', 'right', '--widthtype', 'request',
    '--height', '32', '--transparent', 'false', '--tint', '0x404040'], { stdio: 'ignore' });
  const program = spawn(BIN, [], { stdio: 'ignore' });
  try {
    const embedded = await waitFor('the icon in the tray', async () => {
      const { stdout } = await run('xwininfo', ['-root', '-tree']);
      const lines = stdout.split('\n');
      const panel = lines.findIndex((l) => /"panel": \("panel" "trayer"\)/.test(l));
      if (panel < 0) return null;
      const indent = lines[panel].search(/\S/);
      for (const line of lines.slice(panel + 1)) {
        if (line.trim() && line.search(/\S/) <= indent) break;
        const icon = line.match(/(0x[0-9a-f]+) "Quorvel": \("quorvel-main" "quorvel-main"\)\s+(\d+)x(\d+)/);
        // Embedded first at 1x1, then given its size by the tray.
        if (icon && Number(icon[2]) >= 16 && Number(icon[3]) >= 16) {
          return { id: icon[1], width: Number(icon[2]), height: Number(icon[3]) };
        }
      }
      return null;
    });
    assert.ok(embedded.width >= 16 && embedded.height >= 16, JSON.stringify(embedded));
    await sleep(300);
    await screenCapture('tray-xembed');
  } finally {
    program.kill();
    trayer.kill();
    await waitFor('the program to end', async () => (await programPids()).length === 0, 10000);
  }
});
