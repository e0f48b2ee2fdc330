// screen: 3840x1080x24
// Monitors that come and go while the program runs: a second monitor plugged in after start
// takes the notch when it is the saved one, a fullscreen window there hides the notch once and
// for as long as it stays, and the settings window's screen list follows the monitors live.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import {
  Session, ended, geometry, notchWindow, run, screenCapture, secondLaunch, sleep, windowsNamed,
  within, writeConfig, xwininfo,
} from './lib/driver.mjs';
import { LAYOUT_FAULTS } from './lib/layout.mjs';

const children = [];
const logFile = () => path.join(process.env.XDG_DATA_HOME, 'dev.quorvel.app', 'logs', 'quorvel.log');
const logCount = (text) =>
  existsSync(logFile()) ? readFileSync(logFile(), 'utf8').split(text).length - 1 : 0;

const mapped = async (id) => (await xwininfo(id)).includes('IsViewable');

// Waits until `fn` returns a value that `ok` accepts and returns it; a time-out names what was
// seen last (or the last error).
async function until(what, fn, ok, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  let last;
  let error;
  do {
    try {
      last = await within(Promise.resolve().then(fn), Math.max(end - Date.now(), 1), what);
      if (ok(last)) return last;
    } catch (e) {
      error = e;
    }
    await sleep(100);
  } while (Date.now() < end);
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}; last seen: ` +
    `${JSON.stringify(last)}${error ? `; last error: ${error.message}` : ''}`);
}

// The notch's mapped state sampled every 100 ms for a while: every value seen.
async function watchMapped(id, ms) {
  const seen = [];
  for (const end = Date.now() + ms; Date.now() < end;) {
    seen.push(await mapped(id));
    await sleep(100);
  }
  return seen;
}

// Two monitors side by side on the one X screen, plugged in one after the other as the program
// runs: the left one takes the screen's output, the right one has none of its own. The left one
// can be the primary one.
async function plugInTwoMonitors(notch, { primary = false } = {}) {
  await run('xrandr', ['--setmonitor', `${primary ? '*' : ''}Q-LEFT`, '1920/508x1080/286+0+0',
    'screen']);
  await until('the notch on the left monitor, the only one', () => geometry(notch),
    (g) => g.x === 0 && g.width === 1920);
  await run('xrandr', ['--setmonitor', 'Q-RIGHT', '1920/508x1080/286+1920+0', 'none']);
}

async function unplugMonitors() {
  await run('xrandr', ['--delmonitor', 'Q-RIGHT']).catch(() => {});
  await run('xrandr', ['--delmonitor', 'Q-LEFT']).catch(() => {});
}

// A fullscreen window on the monitor at x = `left` (1920 wide) with the keyboard: the notch is
// hidden once and stays hidden while the window is there, and is shown once when it goes.
async function fullscreenHidesOnce(notch, left, capture) {
  const hiddenBefore = logCount('fullscreen app on the notch screen');
  const shownBefore = logCount('fullscreen app gone: notch shown');
  const player = spawn('xlogo', ['-name', 'player', '-title', 'player',
    '-geometry', `400x300+${left + 400}+400`], { stdio: 'ignore' });
  children.push(player);
  const [id] = await until('the player window', () => windowsNamed('player'),
    (ids) => ids.length > 0);
  await run('wmctrl', ['-i', '-a', id]);
  await run('wmctrl', ['-i', '-r', id, '-b', 'add,fullscreen']);
  await until('the player covering the notch\'s monitor', () => geometry(id),
    (g) => g.x === left && g.y === 0 && g.width === 1920 && g.height === 1080);

  await until('the notch hidden', () => mapped(notch), (m) => m === false);
  const hidden = await watchMapped(notch, 4000);
  await screenCapture(capture);
  assert.deepEqual([...new Set(hidden)], [false],
    `the notch stays hidden while the window is fullscreen: ${hidden.join(' ')}`);
  assert.equal(logCount('fullscreen app on the notch screen') - hiddenBefore, 1, 'hidden once');
  assert.equal(logCount('fullscreen app gone: notch shown') - shownBefore, 0,
    'never shown meanwhile');

  await ended(player);
  await until('the notch shown again', () => mapped(notch), Boolean);
  const shown = await watchMapped(notch, 2000);
  assert.deepEqual([...new Set(shown)], [true], `the notch stays: ${shown.join(' ')}`);
  assert.equal(logCount('fullscreen app gone: notch shown') - shownBefore, 1, 'shown once');
  assert.equal(logCount('fullscreen app on the notch screen') - hiddenBefore, 1,
    'not hidden again');
}

after(() => {
  for (const child of children) if (child.exitCode === null) child.kill();
});

test('a fullscreen window on the monitor the notch moved to hides it once, until it goes',
  async () => {
    writeConfig({
      schemaVersion: 2,
      placement: { edge: 'top', style: 'notch', screen: 'Q-RIGHT' },
      modules: { 'claude-code': { enabled: false }, media: { enabled: false } },
    });
    const session = await Session.start();
    try {
      const notch = await notchWindow();
      // The saved monitor is not there yet: the notch spans the one screen there is.
      await until('the notch across the whole screen', () => geometry(notch),
        (g) => g.x === 0 && g.width === 3840);

      await plugInTwoMonitors(notch);
      await until('the notch on the right monitor', () => geometry(notch),
        (g) => g.x === 1920 && g.y === 0 && g.width === 1920);
      await until('the notch shown', () => mapped(notch), Boolean);

      await fullscreenHidesOnce(notch, 1920, 'monitors-fullscreen-right');
    } finally {
      await session.stop();
      await unplugMonitors();
    }
  });

// The settings window's screen list as the user sees it: its options and the chosen one.
const screenList = (session) => session.execute(`
  const list = document.querySelector('select[aria-label="Screen"]');
  return list && {
    value: list.value,
    shown: list.selectedOptions[0]?.textContent ?? null,
    options: [...list.options].map((o) => o.value),
  };`);

test('the settings window lists monitors plugged in while it is open', async () => {
  writeConfig({
    schemaVersion: 2,
    placement: { edge: 'top', style: 'notch' },
    modules: { 'claude-code': { enabled: false }, media: { enabled: false } },
  });
  const session = await Session.start();
  try {
    const notch = await notchWindow();
    // A second launch opens the settings window; the user goes to the display page.
    await secondLaunch();
    await session.switchToSettings();
    await session.click('.nav-item[data-page="display"]');
    await until('the display page', () => session.execute(
      'return document.querySelector(".nav-item[data-page=display]").getAttribute("aria-current");'),
    (v) => v === 'page');
    assert.equal(await screenList(session), null, 'one monitor: no list');

    await plugInTwoMonitors(notch, { primary: true });
    const where = await until('the notch on one of the two monitors', () => geometry(notch),
      (g) => g.width === 1920);
    const inUse = where.x === 0 ? 'Q-LEFT' : 'Q-RIGHT';
    const list = await until('the screen list naming the monitor in use', () => screenList(session),
      (l) => l !== null && l.options.length === 2 && l.value === inUse);
    assert.match(list.shown, where.x === 0 ? /^Screen 1 · 1920 × 1080 · primary$/
      : /^Screen 2 · 1920 × 1080$/);
    await session.screenshot('monitors-settings-screen-list');
    // The list shows the whole label of the chosen screen, and the page stays whole around it.
    await session.execute('document.querySelector(arguments[0]).scrollIntoView();',
      ['select[aria-label="Screen"]']);
    assert.deepEqual(await session.execute(LAYOUT_FAULTS), []);


    // Unplugged again: one monitor, none chosen, so no list.
    await unplugMonitors();
    await until('the notch across the whole screen', () => geometry(notch), (g) => g.width === 3840,
      15000);
    await until('the screen list gone', () => screenList(session), (l) => l === null);
  } finally {
    await session.stop();
    await unplugMonitors();
  }
});
