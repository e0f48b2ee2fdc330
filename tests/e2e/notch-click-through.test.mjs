// Clicks beside the notch reach the window below, whatever happened to the notch before: shown
// at start, hidden and shown from the tray, hidden by a fullscreen window and shown when it goes,
// moved to another edge in the settings window, tucked away and back, moved to another screen.
// A window of another program lies under the notch window's whole area and reports each click
// it gets; the clicks are real pointer clicks beside what the notch draws.
import { test, before, after } from 'node:test';
import { spawn } from 'node:child_process';
import path from 'node:path';
import {
  Session, ended, geometry, notchWindow, run, screenCapture, shownWindow, sleep, waitFor,
  windowsNamed, writeConfig, xwininfo,
} from './lib/driver.mjs';
import { TrayHost, sni } from './lib/tray.mjs';

const TOOLS = process.env.QUORVEL_TOOLS;

let host;
let session;
let item;
let notch;
let below;
let belowSaw = '';

const mapped = async (id) => (await xwininfo(id)).includes('IsViewable');

// The notch window's input shape as rectangles {x, y, width, height} in window coordinates.
async function inputShape() {
  const { stdout } = await run(path.join(TOOLS, 'xshape_query'), [notch, 'input']);
  return stdout.split('\n').filter(Boolean).map((line) => {
    const [x, y, width, height] = line.split(' ').map(Number);
    return { x, y, width, height };
  });
}

// The front end sends new shapes whenever its layout changes and again when a motion ends:
// the shape is looked at once it has stayed the same for a second.
async function settledShape(what) {
  let last = '';
  let since = Date.now();
  await waitFor(`a settled clickable shape ${what}`, async () => {
    const now = JSON.stringify(await inputShape());
    if (now !== last) {
      last = now;
      since = Date.now();
    }
    return Date.now() - since >= 1000;
  }, 15000, 250);
  return JSON.parse(last);
}

const inside = (box, x, y, margin = 0) => x >= box.x - margin && x < box.x + box.width + margin &&
  y >= box.y - margin && y < box.y + box.height + margin;

async function settingsGeometry() {
  for (const id of await windowsNamed('Quorvel settings')) {
    if (await mapped(id)) return geometry(id);
  }
  return null;
}

// A point of the notch window that is well outside its clickable shape, on the window below and
// off the settings window: the one nearest to what the notch draws.
async function pointBeside(what) {
  const shape = await settledShape(what);
  const window = await geometry(notch);
  const under = await geometry(below.id);
  const settings = await settingsGeometry();
  if (shape.length === 0) throw new Error(`the notch has no clickable shape ${what}`);
  const middleX = (Math.min(...shape.map((r) => r.x)) +
    Math.max(...shape.map((r) => r.x + r.width))) / 2;
  const middleY = (Math.min(...shape.map((r) => r.y)) +
    Math.max(...shape.map((r) => r.y + r.height))) / 2;
  let best = null;
  for (let y = 4; y < window.height; y += 8) {
    for (let x = 4; x < window.width; x += 8) {
      if (shape.some((r) => inside(r, x, y, 12))) continue;
      const rootX = window.x + x;
      const rootY = window.y + y;
      if (!inside(under, rootX, rootY, -10)) continue;
      // The window manager's frame around the settings window reaches beyond its client area.
      if (settings && inside(settings, rootX, rootY, 40)) continue;
      const distance = Math.hypot(x - middleX, y - middleY);
      if (!best || distance < best.distance) best = { x: rootX, y: rootY, distance };
    }
  }
  if (!best) {
    throw new Error(`no point beside the notch ${what}: window ${JSON.stringify(window)}, ` +
      `shape ${JSON.stringify(shape)}, below ${JSON.stringify(under)}`);
  }
  return best;
}

async function clickBeside(what) {
  const { x, y } = await pointBeside(what);
  belowSaw = '';
  await run('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
  await waitFor(`the click at ${x},${y} ${what} to reach the window below`, () => {
    if (belowSaw.includes(`root:(${x},${y})`)) return true;
    throw new Error(`the window below saw ${belowSaw.trim().slice(-300) || 'no click'}`);
  }, 5000);
}

// ---- the settings window, clicked as a user does ----

async function clickInSettings(selector) {
  await session.switchToSettings();
  const box = await waitFor(`${selector} in the settings page`, () => session.execute(`
    const element = document.querySelector(arguments[0]);
    if (element === null) return null;
    element.scrollIntoView({ block: 'nearest' });
    const r = element.getBoundingClientRect();
    return r.width > 0 ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null;`, [selector]));
  const origin = await settingsGeometry();
  await run('xdotool', ['mousemove', String(Math.round(origin.x + box.x)),
    String(Math.round(origin.y + box.y))]);
  await sleep(100);
  await run('xdotool', ['click', '1']);
}

async function openDisplayPage() {
  if (!(await settingsGeometry())) {
    // A left click on the tray icon.
    await sni('activate', item.bus, item.path);
    await waitFor('the settings window', settingsGeometry);
  }
  await clickInSettings('.nav-item[data-page="display"]');
  await waitFor('the display page', () => session.execute(
    'return document.querySelector(".nav-item[aria-current=page]")?.dataset.page === "display";'));
}

async function chooseEdge(edge, y) {
  await openDisplayPage();
  await clickInSettings(`.segmented[aria-label="Edge"] .segment[data-value="${edge}"]`);
  await waitFor(`the notch window on the ${edge} edge`, async () => {
    const g = await geometry(notch);
    if (g.y !== y) throw new Error(`it is at ${JSON.stringify(g)}`);
    return true;
  });
}

async function switchAutoHide() {
  await openDisplayPage();
  await clickInSettings('.switch[aria-label="Auto-hide"]');
}

// The folded notch on the top edge is about 40 px deep; tucked, only a sliver along the edge.
const shapeDepth = async () => Math.max(0, ...(await inputShape()).map((r) => r.y + r.height));

async function toggleFromTray(state) {
  await host.clickEntry(item, 'Show / hide the notch');
  await waitFor(`the notch ${state ? 'shown' : 'hidden'}`, async () =>
    (await mapped(notch)) === state);
}

async function fullscreenComesAndGoes() {
  const player = spawn('xlogo', ['-name', 'player', '-title', 'player',
    '-geometry', '400x300+800+600'], { stdio: 'ignore' });
  try {
    const id = await shownWindow('player', 'the fullscreen window');
    await run('wmctrl', ['-i', '-a', id]);
    await run('wmctrl', ['-i', '-r', id, '-b', 'add,fullscreen']);
    await waitFor('the notch hidden by the fullscreen window', async () => !(await mapped(notch)));
  } finally {
    await ended(player);
  }
  await waitFor('the notch shown once the fullscreen window is gone', () => mapped(notch));
}

async function monitorsChange(change, width) {
  await change();
  await waitFor(`the notch window ${width} px wide`, async () => {
    const g = await geometry(notch);
    if (g.width !== width) throw new Error(`it is ${JSON.stringify(g)}`);
    return true;
  });
}

const unplugMonitors = async () => {
  await run('xrandr', ['--delmonitor', 'Q-RIGHT']).catch(() => {});
  await run('xrandr', ['--delmonitor', 'Q-LEFT']).catch(() => {});
};

before(async () => {
  writeConfig({ schemaVersion: 2, placement: { edge: 'top', style: 'notch' } });
  host = await TrayHost.start();
  session = await Session.start();
  item = await host.firstItem();
  notch = await notchWindow();
  // Under the whole screen: it prints each button press it gets.
  below = { child: spawn('xev', ['-geometry', '1900x1060+10+10', '-event', 'button'],
    { stdio: ['ignore', 'pipe', 'ignore'] }) };
  below.child.stdout.on('data', (chunk) => { belowSaw += chunk; });
  below.id = await shownWindow('Event Tester', 'the window below');
  // Kept below the others: a click on it would raise it over the settings window.
  await run('wmctrl', ['-i', '-r', below.id, '-b', 'add,below']);
});

after(async () => {
  await unplugMonitors();
  if (below) await ended(below.child);
  await session?.stop();
  await host?.stop();
});

test('a click beside the notch reaches the window below after each change', async () => {
  // In order, as one user might: each step starts where the one before left the notch.
  const steps = [
    ['at start', async () => {}],
    ['after hiding and showing it from the tray', async () => {
      await toggleFromTray(false);
      await toggleFromTray(true);
    }],
    ['after a fullscreen window hid it and went', fullscreenComesAndGoes],
    ['on the bottom edge, chosen in the settings window', () => chooseEdge('bottom', 480)],
    ['back on the top edge', () => chooseEdge('top', 0)],
    ['tucked away', async () => {
      await switchAutoHide();
      await waitFor('the notch tucked against the edge', async () => (await shapeDepth()) < 12);
    }],
    ['back from tucked', async () => {
      await switchAutoHide();
      await waitFor('the notch out again', async () => (await shapeDepth()) > 20);
    }],
    ['moved to the first of two monitors', () => monitorsChange(async () => {
      await run('xrandr', ['--setmonitor', 'Q-LEFT', '960/254x1080/286+0+0', 'screen']);
      await run('xrandr', ['--setmonitor', 'Q-RIGHT', '960/254x1080/286+960+0', 'none']);
    }, 960)],
    ['back on the whole screen', () => monitorsChange(unplugMonitors, 1920)],
    ['after hiding and showing it from the tray again', async () => {
      await toggleFromTray(false);
      await toggleFromTray(true);
    }],
  ];
  for (const [what, step] of steps) {
    await step();
    await clickBeside(what);
  }
  await screenCapture('notch-click-through-after-changes');
});
