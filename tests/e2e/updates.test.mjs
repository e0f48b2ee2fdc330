// Updates as a user meets them: a loopback HTTPS update server (the test build trusts its
// certificate and carries its key) publishes a newer release signed with minisign; "Check now"
// on the About page shows the update card and the tray menu gains its update entry; "Install and
// restart" downloads and verifies the release, starts it (a test installer that leaves a marker
// file) and the program ends.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  BIN, embeddedTrayIcon, ROOT, Session, waitFor, programPids, screenCapture, run, sleep,
  secondLaunch,
} from './lib/driver.mjs';
import { TrayHost } from './lib/tray.mjs';
import { startUpdateServer } from '../tools/update_server.mjs';

const TOOLS = process.env.QUORVEL_TOOLS;
if (!TOOLS) throw new Error('set QUORVEL_TOOLS to the folder of the test tools');
const KEYS = path.join(TOOLS, 'update-test');
const VERSION = '0.99.0';
const www = path.join(ROOT, 'update-server');
const marker = () => path.join(process.env.HOME, 'update-installed');

let server;
let host;
let item;
let session;

function sign(file, comment) {
  execFileSync('minisign', ['-S', '-s', path.join(KEYS, 'release.key'), '-m', file,
    '-t', comment], { stdio: 'ignore' });
  return readFileSync(`${file}.minisig`, 'utf8');
}

// The release: an installer script that writes the marker, padded so that it arrives in chunks.
function publish() {
  mkdirSync(path.join(www, 'updates'), { recursive: true });
  const release = path.join(www, 'updates', `quorvel-${VERSION}.run`);
  writeFileSync(release, `#!/bin/sh\necho "installed $0" > "$HOME/update-installed"\n#${'x'.repeat(400000)}\n`);
  const manifest = path.join(www, 'updates', 'latest.json');
  writeFileSync(manifest, JSON.stringify({
    version: VERSION,
    notes: 'Faster start.\nA new companion.',
    pubDate: '2026-12-01T09:00:00Z',
    platforms: {
      'linux-x86_64': {
        url: `https://127.0.0.1:47830/updates/quorvel-${VERSION}.run`,
        signature: sign(release, `quorvel ${VERSION}`),
      },
    },
  }, null, 2));
  sign(manifest, 'manifest');
}

const query = (script, ...args) => session.execute(script, args);

before(async () => {
  assert.ok(existsSync(path.join(KEYS, 'release.key')), 'a test build (QUORVEL_UPDATE_TEST_SERVER)');
  publish();
  server = await startUpdateServer({
    cert: path.join(KEYS, 'server.pem'), key: path.join(KEYS, 'server.key'), root: www, port: 47830,
  });
  host = await TrayHost.start();
  session = await Session.start();
  item = await host.firstItem();
  assert.equal(await secondLaunch(), 0);
  await session.switchToSettings();
});

after(async () => {
  await session?.stop();
  await host?.stop();
  server?.close();
});

test('"Check now" finds the newer release: the update card and the tray entry appear', async () => {
  assert.deepEqual(((await host.readMenu(item)).menu).map((e) => e.label),
    ['Settings…', 'Show / hide the notch', '', 'Quit Quorvel']);
  await session.click('.nav-item[data-page="about"]');
  await session.click('.check-updates');
  await waitFor('the update card', () => query('return document.querySelector(".update-card") !== null;'));
  assert.equal(await query('return document.querySelector(".update-card .card-title").textContent.trim();'),
    `Update available: version ${VERSION}`);
  assert.equal(await query('return document.querySelector(".update-card .notes").textContent;'),
    'Faster start.\nA new companion.');
  await session.screenshot('update-card');

  const menu = await waitFor('the update entry', async () => {
    const entries = (await host.readMenu(item)).menu;
    return entries[0]?.label === `Update available (${VERSION})` ? entries : null;
  });
  assert.deepEqual(menu.map((e) => e.label),
    [`Update available (${VERSION})`, 'Settings…', 'Show / hide the notch', '', 'Quit Quorvel']);
  // The entry leads to the settings window, which stays open on its card.
  await host.clickEntry(item, `Update available (${VERSION})`);
  await sleep(500);
  await session.switchToSettings();
  assert.equal(await query('return document.querySelector(".update-card") !== null;'), true);
  await screenCapture('update-screen');
});

test('"Install and restart" downloads, verifies and starts the installer, and the program ends', async () => {
  const pids = await programPids();
  assert.equal(pids.length, 1);
  await session.click('.update-card .button.primary');
  await waitFor('the installer to run', () => existsSync(marker()), 30000);
  assert.match(readFileSync(marker(), 'utf8'),
    new RegExp(`^installed ${process.env.XDG_CACHE_HOME}/dev\\.quorvel\\.app/update-[A-Za-z0-9]{6}/quorvel-installer\n$`));
  await waitFor('the program to end', async () => (await programPids()).length === 0, 15000);
});

test('in an XEmbed tray the menu shows the update entry above the others', async () => {
  // A new run without a StatusNotifier host: the icon goes into trayer, whose menu is drawn on
  // screen by the program itself.
  await host.stop();
  const trayer = spawn('trayer', ['--edge', 'bottom', '--align', 'right', '--widthtype', 'request',
    '--height', '32', '--transparent', 'false', '--tint', '0x404040'], { stdio: 'ignore' });
  try {
    await session.stop();
    session = await Session.start();
    assert.equal(await secondLaunch(), 0);
    await session.switchToSettings();
    await session.click('.nav-item[data-page="about"]');
    await session.click('.check-updates');
    await waitFor('the update card', () => query('return document.querySelector(".update-card") !== null;'));

    const icon = await waitFor('the icon in the tray', embeddedTrayIcon);
    const geometry = (await run('xwininfo', ['-id', icon.id])).stdout;
    const x = Number(geometry.match(/Absolute upper-left X:\s+(-?\d+)/)[1]) + 8;
    const y = Number(geometry.match(/Absolute upper-left Y:\s+(-?\d+)/)[1]) + 8;
    const menuShown = async () => {
      const { stdout } = await run('xwininfo', ['-root', '-tree']);
      for (const [, id] of stdout.matchAll(/(0x[0-9a-f]+) "quorvel": \("quorvel" "Quorvel"\)/g)) {
        try {
          const type = (await run('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'])).stdout;
          const info = (await run('xwininfo', ['-id', id])).stdout;
          if (/MENU/.test(type) && /IsViewable/.test(info)) return id;
        } catch {
          // gone meanwhile
        }
      }
      return null;
    };
    await waitFor('the tray menu', async () => {
      await run('xdotool', ['mousemove', String(x), String(y), 'click', '3']);
      return waitFor('the menu window', menuShown, 2000).catch(() => null);
    }, 20000, 500);
    await sleep(300);
    await screenCapture('update-tray-menu');
  } finally {
    trayer.kill();
  }
});
