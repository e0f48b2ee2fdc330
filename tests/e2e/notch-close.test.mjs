// The opened notch folds once the real pointer has gone, also when the page never says that it
// left: a click that replaces the button under the pointer (Start becomes Pause), then one jump
// of the pointer far away.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  Session, run, sleep, waitFor, windowsNamed, xprop, xwininfo, screenCapture,
} from './lib/driver.mjs';

let session;
let notchWindow;

async function origin() {
  const info = await xwininfo(notchWindow);
  return {
    x: Number(info.match(/Absolute upper-left X:\s+(-?\d+)/)[1]),
    y: Number(info.match(/Absolute upper-left Y:\s+(-?\d+)/)[1]),
  };
}

const rectNow = (selector) => session.execute(`
  const element = document.querySelector(arguments[0]);
  if (element === null) return null;
  const r = element.getBoundingClientRect();
  return r.width > 0 ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null;`, [selector]);

const isOpen = () => session.execute('return document.querySelector(".notch .list") !== null;');

// Moves the real pointer onto the folded notch (from below) until the notch opens.
async function openNotch() {
  await waitFor('the opened notch', async () => {
    if (await isOpen()) return true;
    const at = await origin();
    const notch = await rectNow('.notch-slot > .notch');
    await run('xdotool', ['mousemove', String(at.x + notch.x), String(at.y + 300)]);
    await sleep(100);
    await run('xdotool', ['mousemove', String(at.x + notch.x), String(at.y + notch.y)]);
    return waitFor('the notch to open', isOpen, 2000, 50).catch(() => false);
  }, 30000, 0);
}

// An element's centre once the page hit-tests that point to it: the cards slide in as the notch
// opens, and a click before they arrive lands beside the button.
async function hittable(selector) {
  return waitFor(`${selector} under its own centre`, () => session.execute(`
    const element = document.querySelector(arguments[0]);
    if (element === null || document.getAnimations().length > 0) return null;
    const r = element.getBoundingClientRect();
    const x = r.x + r.width / 2;
    const y = r.y + r.height / 2;
    return element.contains(document.elementFromPoint(x, y)) ? { x, y } : null;`, [selector]),
  15000, 150);
}

before(async () => {
  const config = path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app');
  mkdirSync(config, { recursive: true });
  writeFileSync(path.join(config, 'config.json'), JSON.stringify({
    schemaVersion: 2,
    soundEnabled: false,
    modules: {
      'claude-code': { enabled: false },
      media: { enabled: false },
      timer: { enabled: true, defaultMinutes: 5 },
    },
  }));
  session = await Session.start();
  notchWindow = (await waitFor('the notch window', async () => {
    for (const w of await windowsNamed('Quorvel')) {
      if ((await xprop(w, 'WM_STATE')).includes('Normal')) return [w];
    }
    return null;
  }))[0];
  await waitFor('the notch shell', () =>
    session.execute('return document.querySelector(".notch-slot > .notch") !== null;'));
});

after(async () => {
  await session?.stop();
});

test('a real click that replaces the button, then one jump away, folds the notch', async () => {
  for (const [button, becomes] of [['Start', 'Pause'], ['Pause', 'Start']]) {
    await openNotch();
    const selector = `[data-item="timer:timer"] .action[aria-label="${button}"]`;
    const centre = await hittable(selector);
    const at = await origin();
    await run('xdotool', ['mousemove', String(at.x + centre.x), String(at.y + centre.y)]);
    await sleep(150);
    await run('xdotool', ['click', '1']);
    await waitFor(`${button} to become ${becomes}`, () =>
      rectNow(`[data-item="timer:timer"] .action[aria-label="${becomes}"]`));
    await screenCapture(`notch-close-after-${button.toLowerCase()}`);
    // One jump, no motion in between: the page sees the pointer only where it was.
    await run('xdotool', ['mousemove', '1900', '1060']);
    await waitFor('the notch to fold', async () => !(await isOpen()), 3000);
    assert.equal(await session.execute('return document.querySelector(".notch .list");'), null);
  }
  await screenCapture('notch-close-folded');
});
