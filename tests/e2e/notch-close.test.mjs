// The opened notch folds once the real pointer has gone, also when the page never says that it
// left: a click that replaces the button under the pointer (Start becomes Pause), then one jump
// of the pointer far away.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Session, run, sleep, waitFor, screenCapture, writeConfig } from './lib/driver.mjs';
import { Notch } from './lib/notch.mjs';

let session;
let notch;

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
  writeConfig({
    schemaVersion: 2,
    soundEnabled: false,
    modules: {
      'claude-code': { enabled: false },
      media: { enabled: false },
      timer: { enabled: true, defaultMinutes: 5 },
    },
  });
  session = await Session.start();
  notch = await Notch.find(session);
});

after(async () => {
  await session?.stop();
});

test('a real click that replaces the button, then one jump away, folds the notch', async () => {
  for (const [button, becomes] of [['Start', 'Pause'], ['Pause', 'Start']]) {
    await notch.open({ tryMs: 2000, timeoutMs: 30000 });
    const selector = `[data-item="timer:timer"] .action[aria-label="${button}"]`;
    const centre = await hittable(selector);
    await notch.readOrigin();
    await notch.pointer(centre.x, centre.y);
    await sleep(150);
    await run('xdotool', ['click', '1']);
    await waitFor(`${button} to become ${becomes}`, async () =>
      (await notch.rect(`[data-item="timer:timer"] .action[aria-label="${becomes}"]`))?.width > 0);
    await screenCapture(`notch-close-after-${button.toLowerCase()}`);
    // One jump, no motion in between: the page sees the pointer only where it was.
    await run('xdotool', ['mousemove', '1900', '1060']);
    await waitFor('the notch to fold', async () => !(await notch.isOpen()), 3000);
    assert.equal(await session.execute('return document.querySelector(".notch .list");'), null);
  }
  await screenCapture('notch-close-folded');
});
