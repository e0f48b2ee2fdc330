// The settings back end in the real program: commands sent from the settings window change
// "config.json" and reach the notch as "settings-changed" then "status-changed"; the settings
// window is raised by a second launch and themed by the appearance; a panic in a worker thread
// (and an exception that ends the process) leaves "quorvel.crash", which the next start reports
// and shows in the settings window with a crash report that masks the home folder.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import path from 'node:path';
import {
  BIN, Session, programPids, run, sleep, waitFor, windowsNamed, xprop, xwininfo, secondLaunch,
} from './lib/driver.mjs';

const configDir = () => path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app');
const configFile = () => path.join(configDir(), 'config.json');
const logDir = () => path.join(process.env.XDG_DATA_HOME, 'dev.quorvel.app', 'logs');
const logFile = () => path.join(logDir(), 'quorvel.log');
const marker = () => path.join(logDir(), 'quorvel.crash');
const autostartFile = () =>
  path.join(process.env.XDG_CONFIG_HOME, 'autostart', 'dev.quorvel.app.desktop');

function readConfig() {
  return existsSync(configFile()) ? JSON.parse(readFileSync(configFile(), 'utf8')) : {};
}
function readLog() {
  return existsSync(logFile()) ? readFileSync(logFile(), 'utf8') : '';
}

// Starts the program through the driver, with extra environment for this launch only.
async function startProgram(env = {}) {
  const saved = {};
  for (const [key, value] of Object.entries(env)) {
    saved[key] = process.env[key];
    process.env[key] = value;
  }
  try {
    return await Session.start();
  } finally {
    for (const [key, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[key];
      else process.env[key] = value;
    }
  }
}

// Ends a session. Now and then WebKitWebDriver leaves the program running when its session is
// deleted (the driver answers "no such window" and exits without ending its browser); the program
// itself is idle in its main loop then. Such a leftover of this test is ended by its process id
// so that the next start is a first instance again.
async function stopSession(session) {
  try {
    await session.stop();
  } catch (error) {
    const left = await programPids();
    if (!/program to end/.test(error.message) || left.length === 0) throw error;
    console.log(`# the driver left the program running (${left.join(', ')}); ending it`);
    for (const pid of left) process.kill(pid, 'SIGKILL');
    await waitFor('the program to end', async () => (await programPids()).length === 0);
  }
}

// The window handles by the label of the document they show.
async function windowHandles(session) {
  const labels = {};
  for (const handle of await session.handles()) {
    await session.switchTo(handle);
    const label = await session.execute('return document.documentElement.dataset.window;');
    labels[label] = handle;
  }
  return labels;
}

async function settingsHandles(session) {
  return waitFor('the settings window', async () => {
    const labels = await windowHandles(session);
    return labels.settings && labels.notch ? labels : null;
  });
}

// The notch's document keeps every event it receives, in order.
async function recordEvents(session, notchHandle) {
  await session.switchTo(notchHandle);
  await session.execute(`
    if (!window.__recorded) {
      window.__recorded = [];
      const receiver = window.__quorvel;
      const emit = receiver.emit;
      receiver.emit = function (name, payload) {
        window.__recorded.push([name, payload]);
        return emit.apply(this, arguments);
      };
    }
    window.__recorded.length = 0;`);
}

async function recorded(session, notchHandle) {
  await session.switchTo(notchHandle);
  return session.execute('return window.__recorded;');
}

async function settingsWindowId() {
  return (await waitFor('the settings window on the screen', async () => {
    const ids = await windowsNamed('Quorvel settings');
    return ids.length === 1 ? ids : null;
  }))[0];
}

// The notch: the window titled Quorvel with a 32-bit visual (the tray icon has the title too).
async function notchWindowId() {
  return waitFor('the notch window', async () => {
    for (const id of await windowsNamed('Quorvel')) {
      if (/Depth: 32/.test(await xwininfo(id))) return id;
    }
    return null;
  });
}

describe('settings commands from the settings window', () => {
  let session;
  let handles;

  before(async () => {
    rmSync(configFile(), { force: true });
    session = await startProgram();
    assert.equal(await secondLaunch(), 0);
    handles = await settingsHandles(session);
  });

  after(async () => {
    if (session) await stopSession(session);
    // The next tests start from the defaults again.
    rmSync(configFile(), { force: true });
    rmSync(autostartFile(), { force: true });
  });

  test('the window has its title and size', async () => {
    const id = await settingsWindowId();
    const info = await xwininfo(id);
    assert.match(info, /Width: 760\b/);
    assert.match(info, /Height: 560\b/);
    assert.match(await xprop(id, 'WM_NORMAL_HINTS'), /minimum size: 600 by 420/);
  });

  test('a command changes config.json and the notch hears the settings, then the status', async () => {
    await recordEvents(session, handles.notch);
    await session.switchTo(handles.settings);
    const reply = await session.invoke('set_notch_opacity', { opacity: 250 });
    assert.deepEqual(reply, { ok: true, value: null });
    assert.equal(readConfig().notchOpacity, 100, 'capped at 100');
    const second = await session.invoke('set_notch_opacity', { opacity: 40 });
    assert.equal(second.ok, true);
    assert.equal(readConfig().notchOpacity, 40);

    const events = await waitFor('the events in the notch', async () => {
      const all = await recorded(session, handles.notch);
      const names = all.map(([name]) => name);
      return names.filter((n) => n === 'status-changed').length >= 2 ? all : null;
    });
    const names = events.map(([name]) => name);
    assert.deepEqual(names.slice(0, 4),
      ['settings-changed', 'status-changed', 'settings-changed', 'status-changed']);
    assert.equal(events[2][1].notchOpacity, 40);
    assert.equal(events[3][1].notchOpacity, 40);
    assert.ok('anchor' in events[3][1], 'the status snapshot');
  });

  test('speed sends the status twice after the view', async () => {
    await recordEvents(session, handles.notch);
    await session.switchTo(handles.settings);
    assert.equal((await session.invoke('set_notch_speed', { speed: 'fast' })).ok, true);
    assert.equal(readConfig().notchSpeed, 'fast');
    const names = await waitFor('three events', async () => {
      const all = (await recorded(session, handles.notch)).map(([name]) => name);
      return all.length >= 3 ? all : null;
    });
    assert.deepEqual(names, ['settings-changed', 'status-changed', 'status-changed']);
  });

  test('a refused value changes nothing and replies the translated text', async () => {
    await recordEvents(session, handles.notch);
    await session.switchTo(handles.settings);
    const before = readFileSync(configFile(), 'utf8');
    const reply = await session.invoke('set_gap', { gap: 41 });
    assert.deepEqual(reply, { ok: false, error: 'Gap between 4 and 40 px' });
    const color = await session.invoke('set_notch_color', { color: 'red' });
    assert.deepEqual(color, { ok: false, error: 'Invalid color' });
    await sleep(300);
    assert.equal(readFileSync(configFile(), 'utf8'), before);
    // Nothing about the settings reaches the notch; the clock may publish a new minute meanwhile.
    const events = (await recorded(session, handles.notch)).map(([name]) => name);
    assert.deepEqual(events.filter((name) => name !== 'content-changed'), []);
    // From the notch window the command is not accepted at all.
    const fromNotch = await session.invoke('set_gap', { gap: 12 });
    assert.equal(fromNotch.ok, false);
    assert.match(fromNotch.error, /not accepted from the window notch/);
    // A name the program does not know is not found, whichever window asks; arguments that are
    // not an object are refused with the command's name.
    const unknown = await session.invoke('set_weather', { sunny: true });
    assert.deepEqual(unknown, { ok: false, error: 'command set_weather not found' });
    await session.switchTo(handles.settings);
    assert.deepEqual(await session.invoke('set_weather', {}), {
      ok: false,
      error: 'command set_weather not found',
    });
    for (const args of [5, 'gap', [12], null]) {
      const reply = await session.invoke('set_gap', args);
      assert.equal(reply.ok, false, JSON.stringify(args));
      assert.match(reply.error, /^invalid arguments for command set_gap: expected an object/);
    }
    assert.equal(readFileSync(configFile(), 'utf8'), before);
  });

  test('the edge moves the notch window and the view follows', async () => {
    await session.switchTo(handles.settings);
    assert.equal((await session.invoke('set_edge', { edge: 'left' })).ok, true);
    assert.equal(readConfig().placement.edge, 'left');
    const notchId = await notchWindowId();
    // Placed again along the left edge: from the top of the work area, as tall as it.
    await waitFor('the notch on the left edge', async () => {
      const info = await xwininfo(notchId);
      return /Absolute upper-left X: +0\b/.test(info) && /Height: 1080\b/.test(info);
    });
    const view = await session.invoke('get_settings');
    assert.equal(view.value.edge, 'left');
    assert.equal(view.value.offCenter, false);
    // One monitor; the virtual screen may or may not name a primary one.
    assert.equal(view.value.screens.length, 1);
    assert.match(view.value.screens[0].label, /^Screen 1 · 1920 × 1080( · primary)?$/);
    assert.equal((await session.invoke('set_edge', { edge: 'top' })).ok, true);
  });

  test('the appearance themes the settings window', async () => {
    await session.switchTo(handles.settings);
    const dark = 'return matchMedia("(prefers-color-scheme: dark)").matches;';
    assert.equal(await session.execute(dark), false);
    assert.equal((await session.invoke('set_appearance', { appearance: 'dark' })).ok, true);
    await waitFor('a dark colour scheme', () => session.execute(dark));
    assert.equal((await session.invoke('set_appearance', { appearance: 'system' })).ok, true);
    await waitFor('the desktop colour scheme again', async () => !(await session.execute(dark)));
  });

  test('the language retitles the window and translates the view', async () => {
    await session.switchTo(handles.settings);
    assert.equal((await session.invoke('set_language', { language: 'de-CH' })).ok, true);
    assert.equal(readConfig().language, 'de-CH');
    await waitFor('the German title', async () => (await windowsNamed('Quorvel-Einstellungen')).length === 1);
    const view = await session.invoke('get_settings');
    assert.equal(view.value.shownLanguage, 'de');
    assert.equal(view.value.language, 'de-CH');
    const refused = await session.invoke('set_gap', { gap: 2 });
    assert.equal(refused.error, 'Abstand zwischen 4 und 40 px');
    assert.equal((await session.invoke('set_language', { language: null })).ok, true);
    await waitFor('the title back', async () => (await windowsNamed('Quorvel settings')).length === 1);
  });

  test('autostart writes and removes the desktop entry', async () => {
    await session.switchTo(handles.settings);
    assert.equal((await session.invoke('set_autostart', { enabled: true })).ok, true);
    assert.match(readFileSync(autostartFile(), 'utf8'), /^\[Desktop Entry\]\n/);
    assert.equal((await session.invoke('get_settings')).value.autostart, true);
    assert.equal((await session.invoke('set_autostart', { enabled: false })).ok, true);
    assert.equal(existsSync(autostartFile()), false);
    assert.equal((await session.invoke('get_settings')).value.autostart, false);
  });

  test('a second launch restores and raises the minimized settings window', async () => {
    const id = await settingsWindowId();
    await run('xdotool', ['windowminimize', id]);
    await waitFor('the window minimized', async () => /Iconic/.test(await xprop(id, 'WM_STATE')));
    assert.equal(await secondLaunch(), 0);
    await waitFor('the window restored', async () => /Normal/.test(await xprop(id, 'WM_STATE')));
    await waitFor('the window in front', async () => {
      const active = await run('xprop', ['-root', '_NET_ACTIVE_WINDOW']);
      return Number.parseInt(active.stdout.split('#')[1], 16) === Number.parseInt(id, 10);
    });
    assert.equal(await settingsWindowId(), id, 'the same window, not a second one');
    assert.equal((await session.handles()).length, 2);
  });

  test('closing the settings window ends the movable mode', async () => {
    await session.switchTo(handles.settings);
    assert.equal((await session.invoke('set_movable', { movable: true })).ok, true);
    await recordEvents(session, handles.notch);
    const id = await settingsWindowId();
    await run('xdotool', ['windowactivate', '--sync', id]);
    await run('xdotool', ['key', '--clearmodifiers', 'alt+F4']);
    await waitFor('the settings window gone', async () => (await session.handles()).length === 1);
    const events = await waitFor('the status without the movable mode', async () => {
      const all = await recorded(session, handles.notch);
      return all.some(([name, payload]) => name === 'status-changed' && payload.movable === false)
        ? all : null;
    });
    assert.ok(events.length > 0);
    await session.switchTo(handles.notch);
    const status = await session.invoke('get_status');
    assert.equal(status.value.movable, false);
    // A later opening builds a new window.
    assert.equal(await secondLaunch(), 0);
    handles = await settingsHandles(session);
    await session.switchTo(handles.settings);
    assert.equal((await session.invoke('get_settings')).value.movable, false);
  });
});

describe('a panic in a worker thread', () => {
  const home = process.env.HOME;
  const message = `cannot read ${home}/.config/e2e.json`;

  before(() => {
    rmSync(marker(), { force: true });
    rmSync(configFile(), { force: true });
  });

  after(() => {
    rmSync(marker(), { force: true });
    rmSync(configFile(), { force: true });
  });

  test('leaves the crash marker, and the next start reports it in the settings window', async () => {
    let session = await startProgram({ QUORVEL_TEST_FAILURE: `worker:${message}` });
    try {
      await waitFor('the crash marker', () => existsSync(marker()));
      const crash = JSON.parse(readFileSync(marker(), 'utf8'));
      assert.deepEqual(Object.keys(crash), ['at', 'version', 'thread', 'location', 'message']);
      assert.equal(crash.version, '0.1.4');
      assert.equal(crash.thread, 'test-worker');
      assert.match(crash.location, /host_linux\.cpp:\d+$/);
      assert.equal(crash.message, 'cannot read ~/.config/e2e.json');
      assert.match(crash.at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?[+-]\d\d:\d\d$/);
      assert.ok(!readFileSync(marker(), 'utf8').includes(home));
      assert.match(readLog(), /\]\[quorvel_lib::diagnostics\]\[ERROR\] panic in thread test-worker at .*host_linux\.cpp:\d+: cannot read ~\/\.config\/e2e\.json/);
      // The program goes on without the worker; no settings window opens for it.
      assert.equal((await session.invoke('get_status')).ok, true);
      assert.equal((await session.handles()).length, 1);
    } finally {
      await stopSession(session);
    }

    session = await startProgram();
    try {
      const handles = await settingsHandles(session);
      assert.equal(existsSync(marker()), false, 'the marker is taken at start');
      assert.match(readLog(), /\]\[quorvel_lib\]\[WARN\] the previous run crashed at .*host_linux\.cpp:\d+: cannot read ~\/\.config\/e2e\.json/);
      // Opened without taking the foreground: the notch keeps the start as it was.
      await session.switchTo(handles.settings);
      const view = await session.invoke('get_settings');
      assert.equal(view.value.crash.thread, 'test-worker');
      assert.equal(view.value.crash.message, 'cannot read ~/.config/e2e.json');

      const report = await session.invoke('crash_report');
      assert.equal(report.ok, true);
      const lines = report.value.split('\n');
      assert.equal(lines[0], 'Quorvel 0.1.4');
      assert.match(lines[1], /^System: .+ \(kernel .*\) \(\w+\)$/);
      assert.match(lines[2], /^Crash: \S+ \(version 0\.1\.4\), thread test-worker at .*host_linux\.cpp:\d+$/);
      assert.equal(lines[3], 'cannot read ~/.config/e2e.json');
      assert.equal(lines[4], '');
      assert.equal(lines[5], '--- Log ---');
      assert.ok(lines.length > 6, 'the end of the log follows');
      assert.ok(!report.value.includes(home), 'the home folder is masked');
      assert.match(report.value, /~\/\.config\/dev\.quorvel\.app/);

      // Dismissed: the view loses the crash; the report loses its lines.
      assert.equal((await session.invoke('dismiss_crash')).ok, true);
      assert.equal((await session.invoke('get_settings')).value.crash, null);
      assert.ok(!(await session.invoke('crash_report')).value.includes('\nCrash: '));
    } finally {
      await stopSession(session);
    }

    // The marker was taken: a third start opens no settings window.
    session = await startProgram();
    try {
      await sleep(1000);
      assert.equal((await session.handles()).length, 1);
    } finally {
      await stopSession(session);
    }
  });

  test('an exception that ends the process leaves the marker too', async () => {
    const trigger = path.join(process.env.QUORVEL_E2E_ROOT, 'fail-now');
    rmSync(trigger, { force: true });
    const session = await startProgram({
      QUORVEL_TEST_FAILURE: 'terminate:escaped its thread',
      QUORVEL_TEST_FAILURE_AFTER: trigger,
    });
    try {
      writeFileSync(trigger, '');
      await waitFor('the crash marker', () => existsSync(marker()));
      await waitFor('the program to end', async () => (await programPids()).length === 0);
    } finally {
      await stopSession(session);
    }
    const crash = JSON.parse(readFileSync(marker(), 'utf8'));
    assert.equal(crash.thread, 'unnamed');
    assert.equal(crash.message, 'escaped its thread');
    const next = await startProgram();
    try {
      const handles = await settingsHandles(next);
      await next.switchTo(handles.settings);
      assert.equal((await next.invoke('get_settings')).value.crash.message, 'escaped its thread');
      assert.equal((await next.invoke('dismiss_crash')).ok, true);
    } finally {
      await stopSession(next);
    }
  });
});
