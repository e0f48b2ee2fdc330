// The notch among other programs' windows: hidden while a fullscreen window covers its monitor
// (not for a maximised one), kept above a window raised over it, its hints put back when taken
// away, and moved below a panel started after it; on two monitors, a panel or a fullscreen window
// on the other monitor leaves it alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, openSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  Session, ROOT, geometry, notchWindow, pixel, run, screenCapture, sleep, waitFor, windowsNamed,
  xprop, xwininfo, ended,
} from './lib/driver.mjs';

const configDir = path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app');
const children = [];

function writeConfig(extra = {}) {
  mkdirSync(configDir, { recursive: true });
  writeFileSync(path.join(configDir, 'config.json'), JSON.stringify({
    schemaVersion: 2,
    soundEnabled: false,
    placement: { edge: 'top', style: 'notch' },
    modules: {
      'claude-code': { enabled: false },
      media: { enabled: false },
      timer: { enabled: true, defaultMinutes: 5 },
    },
    ...extra,
  }));
}

const mapped = async (id) => (await xwininfo(id)).includes('IsViewable');
// Where a window is, and whether it is shown there.
const placed = async (id) => ({ ...(await geometry(id)), mapped: await mapped(id) });

// Another program's window with a title bar, placed and given the keyboard.
async function startWindow(name, geometryText, ...args) {
  const child = spawn('xlogo', ['-name', name, '-title', name, '-geometry', geometryText, ...args],
    { stdio: 'ignore' });
  children.push(child);
  const id = (await waitFor(`the window ${name}`, async () => {
    const ids = await windowsNamed(name);
    return ids.length ? ids : null;
  }))[0];
  await run('wmctrl', ['-i', '-a', id]);
  await waitFor(`${name} active`, async () => (await activeWindow()) === Number(id));
  return { id, child };
}

async function activeWindow() {
  const { stdout } = await run('xprop', ['-root', '_NET_ACTIVE_WINDOW']);
  return Number(stdout.match(/window id # (0x[0-9a-f]+)/)?.[1] ?? 0);
}

const wmstate = (id, ...change) => run('wmctrl', ['-i', '-r', id, '-b', change.join(',')]);

// The desktop's one work area: x, y, width and height.
async function desktopWorkArea() {
  const { stdout } = await run('xprop', ['-root', '_NET_WORKAREA']);
  return stdout.match(/= (\d+), (\d+), (\d+), (\d+)/)?.slice(1).map(Number) ?? null;
}

// A panel 30 pixels deep along the top of a monitor, reserving that strip of the screen.
async function startPanel(args) {
  const child = spawn('trayer', ['--SetDockType', 'true', '--SetPartialStrut', 'true',
    '--heighttype', 'pixel', '--height', '30', '--widthtype', 'pixel', '--width', '200',
    '--transparent', 'false', ...args], { stdio: 'ignore' });
  children.push(child);
  await waitFor('the panel\'s strut', async () => (await desktopWorkArea())?.[1] === 30);
  return child;
}

function stop(child) {
  return ended(child);
}

after(async () => {
  for (const child of children) if (child.exitCode === null) child.kill();
});

// ---- one monitor ----

test('fullscreen and maximised windows, stacking and hints', async () => {
  writeConfig();
  const session = await Session.start();
  try {
    const notch = await notchWindow();
    await waitFor('the notch shown', () => mapped(notch));
    const player = await startWindow('player', '400x300+300+600');

    // Maximised with a title bar: it covers the work area, not the monitor.
    await wmstate(player.id, 'add', 'maximized_vert', 'maximized_horz');
    await sleep(1500);
    assert.equal(await mapped(notch), true, 'a maximised window leaves the notch');
    await screenCapture('watcher-maximised');

    await wmstate(player.id, 'add', 'fullscreen');
    await waitFor('the notch hidden', async () => !(await mapped(notch)), 3000);
    await screenCapture('watcher-fullscreen');

    await wmstate(player.id, 'remove', 'fullscreen');
    await waitFor('the notch shown again', () => mapped(notch), 3000);
    await wmstate(player.id, 'remove', 'maximized_vert', 'maximized_horz');

    // A window raised over the notch: the notch stays above it.
    await run('xdotool', ['windowmove', player.id, '700', '0']);
    await run('xdotool', ['windowraise', player.id]);
    await run('wmctrl', ['-i', '-a', player.id]);
    await sleep(1200);
    const stacking = (await run('xprop', ['-root', '_NET_CLIENT_LIST_STACKING'])).stdout
      .match(/0x[0-9a-f]+/g).map(Number);
    assert.ok(stacking.indexOf(Number(notch)) > stacking.indexOf(Number(player.id)),
      'the notch is stacked above the raised window');
    await screenCapture('watcher-raised-window');

    // The hint taken away by another program comes back.
    await run('wmctrl', ['-i', '-r', notch, '-b', 'remove,above']);
    await waitFor('the notch kept above again',
      async () => (await xprop(notch, '_NET_WM_STATE')).includes('_NET_WM_STATE_ABOVE'), 3000);
    await stop(player.child);
  } finally {
    await session.stop();
  }
});

test('a panel started after the program moves the notch below it', async () => {
  writeConfig();
  const session = await Session.start();
  try {
    const notch = await notchWindow();
    await waitFor('the notch at the top', async () => (await geometry(notch)).y === 0);
    const panel = await startPanel(['--edge', 'top', '--align', 'left']);
    await waitFor('the notch below the panel', async () => (await geometry(notch)).y === 30, 5000);
    await screenCapture('watcher-panel');
    await stop(panel);
    await waitFor('the notch back at the top', async () => (await geometry(notch)).y === 0, 5000);
  } finally {
    await session.stop();
  }
});

// A sound server of this session, for the volume keys the program takes over.
async function startSoundServer() {
  const runtime = process.env.XDG_RUNTIME_DIR;
  mkdirSync(path.join(runtime, 'pulse'), { recursive: true });
  const log = openSync(path.join(ROOT, 'pulseaudio.log'), 'a');
  const child = spawn('pulseaudio', [
    '--daemonize=no', '-n', '--exit-idle-time=-1', '--use-pid-file=no', '--log-target=stderr',
    '-L', `module-native-protocol-unix auth-anonymous=1 socket=${path.join(runtime, 'pulse', 'native')}`,
    '-L', 'module-null-sink sink_name=speakers',
  ], { stdio: ['ignore', log, log] });
  children.push(child);
  await waitFor('the sound server', async () =>
    (await run('pactl', ['list', 'short', 'sinks'])).stdout.includes('speakers'));
  await run('pactl', ['set-sink-volume', 'speakers', '50%']);
  return child;
}

async function sinkPercent() {
  const { stdout } = await run('pactl', ['get-sink-volume', 'speakers']);
  return Number(stdout.match(/(\d+)%/)[1]);
}

test('a volume key reveals the notch over a fullscreen window for a while', async () => {
  await startSoundServer();
  writeConfig({
    modules: {
      'claude-code': { enabled: false },
      media: { enabled: false },
      volume: { enabled: true, replaceWindows: true },
    },
  });
  const session = await Session.start();
  try {
    const notch = await notchWindow();
    await waitFor('the notch shown', () => mapped(notch));
    await waitFor('the volume level', async () => {
      const { value } = await session.invoke('get_content', {});
      return value.sections.find((s) => s.module === 'volume')?.items[0]?.label === '50%';
    });
    // A strip of the notch's top edge, away from its text and icons.
    const notchBody = { x: 960 - 130, y: 2 };
    const desktop = 'gray(128)';
    const seen = await waitFor('the notch drawn', async () => {
      const colour = await pixel(await screenCapture('watcher-before-fullscreen'), notchBody.x,
        notchBody.y);
      return colour !== desktop ? colour : null;
    }, 10000, 300);

    const player = await startWindow('player', '400x300+300+600', '-bg', 'red', '-fg', 'blue');
    await wmstate(player.id, 'add', 'fullscreen');
    await waitFor('the notch hidden', async () => !(await mapped(notch)), 3000);
    await sleep(300);
    const covered = await pixel(await screenCapture('watcher-hidden-for-fullscreen'), notchBody.x,
      notchBody.y);
    assert.notEqual(covered, seen, 'the fullscreen window is where the notch was');

    // The user presses a volume key the program holds.
    await run('xdotool', ['key', 'XF86AudioRaiseVolume']);
    await waitFor('the key stepping the sink', async () => (await sinkPercent()) === 52, 5000);
    await waitFor('the notch revealed', () => mapped(notch), 3000);
    await waitFor('the notch drawn over the fullscreen window', async () =>
      (await pixel(await screenCapture('watcher-revealed'), notchBody.x, notchBody.y)) === seen,
    3000, 100);
    assert.equal((await activeWindow()), Number(player.id), 'the player keeps the keyboard');

    // Hidden again once the reveal's time is over; the fullscreen window is still there.
    await waitFor('the notch hidden again', async () => !(await mapped(notch)), 5000);
    await sleep(1500);
    assert.equal(await mapped(notch), false, 'the watcher does not show it meanwhile');

    // Revealed again, and the fullscreen window goes away meanwhile: the notch stays, back in
    // its ordinary place among the windows, when the reveal's time is over.
    await run('xdotool', ['key', 'XF86AudioRaiseVolume']);
    await waitFor('the second key stepping the sink', async () => (await sinkPercent()) === 54, 5000);
    await waitFor('the notch revealed again', () => mapped(notch), 3000);
    await stop(player.child);
    await sleep(3000);
    assert.equal(await mapped(notch), true, 'the notch stays once the fullscreen window is gone');
    const stacking = (await run('xprop', ['-root', '_NET_CLIENT_LIST_STACKING'])).stdout;
    assert.ok(stacking.includes(`0x${Number(notch).toString(16)}`),
      'the window manager has the notch again');
    await waitFor('the notch kept above by the window manager',
      async () => (await xprop(notch, '_NET_WM_STATE')).includes('_NET_WM_STATE_ABOVE'), 3000);
    await screenCapture('watcher-after-reveal');
  } finally {
    await session.stop();
  }
});

// ---- two monitors ----

test('two monitors: a panel or a fullscreen window on the other one leaves the notch', async () => {
  await run('xrandr', ['--setmonitor', 'Q-LEFT', '960/254x1080/286+0+0', 'screen']);
  await run('xrandr', ['--setmonitor', 'Q-RIGHT', '960/254x1080/286+960+0', 'none']);
  writeConfig({ placement: { edge: 'top', style: 'notch', screen: 'Q-RIGHT' } });
  const session = await Session.start();
  try {
    const notch = await notchWindow();
    const onRight = { x: 960, y: 0, width: 960, height: 600, mapped: true };
    await waitFor('the notch on the right monitor', async () =>
      JSON.stringify(await placed(notch)) === JSON.stringify(onRight), 5000);

    // A panel on the left monitor: the desktop's one work area shrinks for both monitors, the
    // right monitor's own does not.
    const left = await startPanel(['--monitor', '0', '--edge', 'top', '--align', 'left']);
    await sleep(2000);
    assert.deepEqual(await placed(notch), onRight, 'a panel on the other monitor');

    // A fullscreen window on the left monitor, with the keyboard.
    const player = await startWindow('player', '400x300+200+400');
    await wmstate(player.id, 'add', 'fullscreen');
    await waitFor('the player fullscreen on the left monitor', async () => {
      const g = await geometry(player.id);
      return g.x === 0 && g.y === 0 && g.width === 960 && g.height === 1080;
    }, 3000);
    await sleep(1500);
    assert.equal(await mapped(notch), true, 'a fullscreen window on the other monitor');
    await screenCapture('watcher-two-monitors-fullscreen-left');

    // The same window fullscreen on the notch's monitor hides it.
    await wmstate(player.id, 'remove', 'fullscreen');
    await run('xdotool', ['windowmove', player.id, '1200', '400']);
    await wmstate(player.id, 'add', 'fullscreen');
    await waitFor('the notch hidden for the right monitor', async () => !(await mapped(notch)), 3000);
    await stop(player.child);
    await waitFor('the notch shown again', () => mapped(notch), 3000);

    // A panel on the notch's own monitor moves it below the panel.
    await stop(left);
    await waitFor('the panel gone', async () => (await desktopWorkArea())?.[1] === 0);
    const right = await startPanel(['--monitor', '1', '--edge', 'top', '--align', 'left']);
    await waitFor('the notch below the right panel', async () => {
      const g = await geometry(notch);
      return g.x === 960 && g.y === 30 && g.width === 960;
    }, 5000);
    await screenCapture('watcher-two-monitors-panel-right');
    await stop(right);
    await waitFor('the notch back at the top', async () => (await geometry(notch)).y === 0, 5000);

    // Its monitor unplugged: on the one left; plugged in again: back on its own.
    await run('xrandr', ['--delmonitor', 'Q-RIGHT']);
    await waitFor('the notch on the left monitor', async () => {
      const g = await geometry(notch);
      return g.x === 0 && g.y === 0 && g.width === 960;
    }, 5000);
    await run('xrandr', ['--setmonitor', 'Q-RIGHT', '960/254x1080/286+960+0', 'none']);
    await waitFor('the notch back on the right monitor', async () =>
      JSON.stringify(await placed(notch)) === JSON.stringify(onRight), 5000);
  } finally {
    await session.stop();
    await run('xrandr', ['--delmonitor', 'Q-RIGHT']).catch(() => {});
    await run('xrandr', ['--delmonitor', 'Q-LEFT']).catch(() => {});
  }
});
