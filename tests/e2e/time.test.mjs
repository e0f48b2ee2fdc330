// The time modules in the real program: the clock's time in the folded notch, a timer started
// from its item in the open notch, its alarm ringing until a click on the item acknowledges it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  Session, run, secondLaunch, sleep, waitFor, screenCapture, tooltipWindowShown, writeConfig,
} from './lib/driver.mjs';
import { Notch, invokeOk, recordEvents } from './lib/notch.mjs';

let session;
let notch;

const received = () => session.execute('return window.__content;');

const sectionOf = (snapshot, module) => snapshot.sections.find((s) => s.module === module);
const timerItem = (snapshot) => sectionOf(snapshot, 'timer')?.items.find((i) => i.id === 'timer:timer');

// Waits for a published snapshot whose countdown item passes `check`.
function timerPublished(what, check, timeoutMs = 8000) {
  return waitFor(what, async () => {
    const item = (await received()).map(timerItem).findLast((i) => i !== undefined);
    return item !== undefined && check(item) ? item : null;
  }, timeoutMs);
}

before(async () => {
  // The clock (on by default) and the timer, nothing else.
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
  await recordEvents(session, { 'content-changed': '__content' });
});

after(async () => {
  await session?.stop();
});

test('the folded notch shows the clock\'s time', async () => {
  const snapshot = await invokeOk(session, 'get_content', {});
  assert.deepEqual(snapshot.sections.map((s) => s.module), ['clock', 'timer']);
  const clock = sectionOf(snapshot, 'clock').items[0];
  assert.equal(clock.id, 'clock:now');
  assert.match(clock.label, /^\d\d:\d\d$/);
  assert.equal(clock.compact.label, clock.label);
  assert.deepEqual(clock.stack, clock.label.split(':'));
  assert.match(clock.title, /^(Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), /);

  // What the folded notch shows is the time the clock publishes now (read again around it, in
  // case the minute turns in between).
  await waitFor('the clock in the folded notch', async () => {
    const before = sectionOf(await invokeOk(session, 'get_content', {}), 'clock').items[0].compact.label;
    const shown = await session.execute(
      "return document.querySelector('.notch .row.compact')?.textContent.trim() ?? null;");
    return shown === before;
  }, 5000);
  await screenCapture('time-clock-folded');
});

test('a click on Start in the timer\'s item starts the countdown', async () => {
  // A short countdown, typed as the stepper would send it.
  await invokeOk(session, 'item_action', { item: 'timer:timer', action: 'input:0:03' });
  await timerPublished('the typed duration', (item) => item.label === '00:03');

  await notch.open();
  // The button's own click: the renderer sends the item action. (A pointer click here is hit-
  // tested against the cards while they still move in, which is the notch shell's own test.)
  const clicked = await session.execute(`
    const button = document.querySelector('[data-item="timer:timer"] .action[aria-label="Start"]');
    if (button === null) return false;
    button.click();
    return true;`);
  assert.equal(clicked, true, 'the timer item has a Start button');

  const running = await timerPublished('the running countdown', (item) => item.tone === 'active');
  assert.deepEqual(running.actions.map((a) => a.id), ['pause', 'reset']);
  const ringing = await timerPublished('the alarm', (item) => item.ringing);
  assert.equal(ringing.label, "Time's up");
  assert.equal(ringing.detail, '00:03');
  assert.equal(ringing.tone, 'attention');
});

test('the ringing alarm stays until a click on the item acknowledges it', async () => {
  await sleep(1500);
  const still = timerItem(await invokeOk(session, 'get_content', {}));
  assert.equal(still.ringing, true, 'it rings until acknowledged');
  await screenCapture('time-timer-ringing');

  // A real click on the item, in the open notch.
  await waitFor('a click on the ringing item', async () => {
    await notch.open();
    const row = await notch.settled('[data-item="timer:timer"] .title');
    if (row === null) return false;
    await notch.pointer(row.x, row.y);
    await run('xdotool', ['click', '1']);
    return waitFor('the acknowledgement', async () =>
      !timerItem(await invokeOk(session, 'get_content', {})).ringing, 1000).catch(() => false);
  }, 20000, 0);

  const reset = await timerPublished('the acknowledged timer', (item) => !item.ringing);
  assert.equal(reset.label, '05:00');
  assert.deepEqual(reset.actions.map((a) => a.id), ['start']);
  const favorites = sectionOf((await received()).at(-1), 'timer').items.map((i) => i.id);
  assert.deepEqual(favorites, ['timer:timer', 'timer:favorites']);
  await notch.away();
});

test('the timer answers its commands: favourites, refused input, acknowledge', async () => {
  await invokeOk(session, 'item_action', { item: 'timer:favorites', action: 'set:15' });
  assert.equal(timerItem(await invokeOk(session, 'get_content', {})).label, '15:00');
  const count = (await received()).length;
  await invokeOk(session, 'item_action', { item: 'timer:timer', action: 'input:1:60' });
  assert.equal(timerItem(await invokeOk(session, 'get_content', {})).label, '15:00');
  // A click on an idle timer does nothing; its acknowledgement publishes nothing.
  await invokeOk(session, 'acknowledge', { module: 'timer', item: null });
  await sleep(300);
  assert.equal((await received()).length, count, 'refused input and idle click publish nothing');
});

// The favourite durations are a list the user wrote: the notch reads them left to right in that
// order, while the row's buttons keep their own placement.
test('the favourite chips show in their stored order', async () => {
  await invokeOk(session, 'item_action', { item: 'timer:timer', action: 'reset' });
  await notch.open();
  await notch.settled('[data-item="timer:favorites"] .actions', { stillMs: 300 });
  const chips = await session.execute(`return [...document.querySelectorAll(
    '[data-item="timer:favorites"] .action')].map((chip) =>
    ({ label: chip.textContent.trim(), x: chip.getBoundingClientRect().x }));`);
  const stored = sectionOf(await invokeOk(session, 'get_content', {}), 'timer').items
    .find((item) => item.id === 'timer:favorites').actions.map((action) => action.label);
  assert.deepEqual(stored, ['5 min', '15 min', '25 min']);
  assert.deepEqual(chips.sort((a, b) => a.x - b.x).map((chip) => chip.label), stored);
  await screenCapture('time-favorite-chips');
  await notch.away();
});

// Turns the stopwatch on or off from the settings window, which a second launch opens.
async function stopwatchEnabled(enabled) {
  assert.equal(await secondLaunch(), 0);
  await session.switchToWindow('settings');
  await invokeOk(session, 'set_module_enabled', { id: 'stopwatch', enabled });
  await session.switchToWindow('notch');
}

// A click that replaces the button under the pointer leaves the new set's first action where
// the clicked button was: Start, then Pause, then Start again, all at one screen point.
test('Start, Pause and Start again are three clicks at one point, in the timer and the stopwatch',
  async () => {
    await stopwatchEnabled(true);
    for (const [module, id] of [['timer', 'timer:timer'], ['stopwatch', 'stopwatch:stopwatch']]) {
      const itemOf = (snapshot) => sectionOf(snapshot, module)?.items.find((i) => i.id === id);
      await invokeOk(session, 'item_action', { item: id, action: 'reset' });
      const point = await notch.restOn(`[data-item="${id}"] .action[aria-label="Start"]`);

      const steps = [
        ['running', (item) => item.tone === 'active', ['pause', 'reset'], 'Pause'],
        ['paused', (item) => item.detail === 'paused', ['start', 'reset'], 'Start'],
        ['running again', (item) => item.tone === 'active', ['pause', 'reset'], 'Pause'],
      ];
      for (const [state, check, actions, label] of steps) {
        const count = (await received()).length;
        await run('xdotool', ['click', '1']);
        // Each wait throws what it saw, which a time-out reports.
        const item = await waitFor(`the ${state} ${module} after a click at the same point`,
          async () => {
            const published = (await received()).slice(count).map(itemOf).filter(Boolean);
            const found = published.find(check);
            if (found === undefined) throw new Error(`published since: ${JSON.stringify(published)}`);
            return found;
          }, 8000);
        assert.deepEqual(item.actions.map((a) => a.id), actions, `${module} ${state}`);
        await waitFor(`${label} under the pointer`, async () => {
          const under = await notch.controlAt(point);
          if (under !== label) throw new Error(`under the pointer: ${under}`);
          return true;
        }, 3000);
      }
      await screenCapture(`time-${module}-same-point`);
      await invokeOk(session, 'item_action', { item: id, action: 'reset' });
    }
    await stopwatchEnabled(false);
    await notch.away();
  });

// A click that takes buttons away leaves their places empty while the pointer rests on the row:
// after Reset the pointer is on no control, and a second click there changes nothing (it used to
// land on the timer's "+" and add a minute).
test('after Reset the pointer rests on no other control, in the timer and the stopwatch',
  async () => {
    await stopwatchEnabled(true);
    const cases = [
      // module, item, the actions before the click on Reset, what the idle row shows
      ['timer', 'timer:timer', ['start'], '05:00'],
      ['timer', 'timer:timer', ['start', 'pause'], '05:00'],
      ['stopwatch', 'stopwatch:stopwatch', ['start'], '00:00'],
      ['stopwatch', 'stopwatch:stopwatch', ['start', 'pause'], '00:00'],
    ];
    for (const [module, id, before, idleLabel] of cases) {
      const what = `${module} after ${before.join(', ')}`;
      const itemOf = (snapshot) => sectionOf(snapshot, module)?.items.find((i) => i.id === id);
      await invokeOk(session, 'item_action', { item: id, action: 'reset' });
      for (const action of before) await invokeOk(session, 'item_action', { item: id, action });
      const reset = `[data-item="${id}"] .action[aria-label="Reset"]`;
      const point = await notch.restOn(reset);
      await screenCapture(`time-${module}-${before.at(-1)}-before-reset`);

      const count = (await received()).length;
      await run('xdotool', ['click', '1']);
      await waitFor(`the idle ${what}, its Reset gone from the page`, async () => {
        const published = (await received()).slice(count).map(itemOf).filter(Boolean);
        const idle = published.some((item) => item.actions.length === 1 && item.actions[0].id === 'start');
        const gone = await session.execute('return document.querySelector(arguments[0]) === null;', [reset]);
        if (!idle || !gone) throw new Error(`published since: ${JSON.stringify(published)}; Reset gone: ${gone}`);
        return true;
      }, 8000);
      assert.equal(await notch.controlAt(point), null, `${what}: the control under the pointer after Reset`);
      await screenCapture(`time-${module}-${before.at(-1)}-after-reset`);

      await run('xdotool', ['click', '1']);
      await sleep(300);
      const item = itemOf(await invokeOk(session, 'get_content', {}));
      assert.equal(item.label, idleLabel, `${what}: a second click at the same point`);
      assert.deepEqual(item.actions.map((a) => a.id), ['start'], `${what}: a second click`);
    }
    await stopwatchEnabled(false);
    await notch.away();
  });

test('+ on a timer at zero brings Start without moving + from under the pointer', async () => {
  const id = 'timer:timer';
  const plus = `[data-item="${id}"] .stepper button[aria-label="Add 1 min"]`;
  await invokeOk(session, 'item_action', { item: id, action: 'reset' });
  let label = null;
  for (let i = 0; i < 200 && label !== '00:00'; i += 1) {
    if (i > 0) await invokeOk(session, 'item_action', { item: id, action: 'decrease' });
    label = timerItem(await invokeOk(session, 'get_content', {}))?.label ?? null;
  }
  assert.equal(label, '00:00', 'the idle timer stepped down to zero');
  const point = await notch.restOn(plus);
  assert.equal(await notch.controlAt(point), 'Add 1 min', 'the pointer on + at zero');
  await screenCapture('time-timer-zero-before-plus');
  await run('xdotool', ['click', '1']);
  await waitFor('Start in the timer row after +', async () => {
    const shown = await session.execute(
      'return document.querySelector(arguments[0]) !== null;',
      [`[data-item="${id}"] .action[aria-label="Start"]`]);
    if (!shown) throw new Error('no Start drawn yet');
    return true;
  }, 8000);
  await screenCapture('time-timer-zero-after-plus');
  assert.equal(await notch.controlAt(point), 'Add 1 min', 'the control under the pointer after +');
  await invokeOk(session, 'item_action', { item: id, action: 'reset' });
  await notch.away();
});

test('a tooltip follows the button that changes under the resting pointer', async () => {
  await invokeOk(session, 'item_action', { item: 'timer:timer', action: 'reset' });
  await invokeOk(session, 'item_action', { item: 'timer:timer', action: 'start' });
  await notch.open();
  const button = (label) => `[data-item="timer:timer"] .action[aria-label="${label}"]`;
  // The open notch may still be settling: measure again until the pointer is on Pause.
  await waitFor('the pointer on Pause', async () => {
    const pause = await notch.rect(button('Pause'));
    if (pause === null) return false;
    await notch.pointer(pause.x, pause.y);
    await sleep(300);
    return session.execute('return document.querySelector(arguments[0])?.matches(":hover");',
      [button('Pause')]);
  }, 10000, 0);
  // From here the pointer rests. What the web view finds under it is what its tooltip shows.
  await session.execute(`
    window.__under = [];
    document.addEventListener('mouseover', (event) => {
      window.__under.push(event.target.closest('button')?.getAttribute('aria-label') ?? null);
    }, true);`);
  await sleep(1200);
  // Paused from elsewhere: under the pointer, Pause becomes Start.
  await invokeOk(session, 'item_action', { item: 'timer:timer', action: 'pause' });
  await waitFor('the pointer found on Start', async () =>
    (await session.execute('return window.__under;')).includes('Start'), 5000);
  await sleep(1200);
  await screenCapture('time-tooltip-follows');
  await invokeOk(session, 'item_action', { item: 'timer:timer', action: 'reset' });
  await notch.away();
});

// A button's tip names it once the pointer rests there, in a place that covers no control of
// its row (the engine's own tooltip opened under the pointer, over the buttons beside it), and
// goes at the next move.
test('a button\'s tip covers no control of its row and goes when the pointer moves', async () => {
  const cases = [
    // what the timer does first, the button pointed at
    [['start'], 'Pause'],
    [['start'], 'Reset'],
    [[], 'Start'],
    [[], 'Add 1 min'],
  ];
  for (const [before, label] of cases) {
    await invokeOk(session, 'item_action', { item: 'timer:timer', action: 'reset' });
    for (const action of before) await invokeOk(session, 'item_action', { item: 'timer:timer', action });
    const button = `[data-item="timer:timer"] [aria-label="${label}"]`;
    await notch.restOn(button);

    let last = null;
    const shown = await waitFor(`the tip of ${label}`, async () => {
      last = await session.execute(`
        const tip = document.querySelector('.notch .tip');
        if (tip === null || getComputedStyle(tip).visibility !== 'visible') return null;
        const box = (element) => {
          const r = element.getBoundingClientRect();
          return { label: element.getAttribute('aria-label'), left: r.left, top: r.top,
            right: r.right, bottom: r.bottom };
        };
        return { text: tip.textContent.trim(), tip: box(tip), controls: [...document.querySelector(
          arguments[0]).closest('.row').querySelectorAll('button, input')].map(box) };`, [button]);
      return last?.text === label ? last : null;
    }, 5000, 100).catch((error) => {
      throw new Error(`${error.message}; last seen: ${JSON.stringify(last)}`);
    });
    await screenCapture(`time-tip-${label.replaceAll(' ', '-')}`);
    const covered = shown.controls.filter((c) => shown.tip.left < c.right && c.left < shown.tip.right
      && shown.tip.top < c.bottom && c.top < shown.tip.bottom);
    assert.deepEqual(covered, [], `the tip of ${label} at ${JSON.stringify(shown.tip)}`);
    assert.equal(await tooltipWindowShown(), false, `the engine's own tooltip beside the tip of ${label}`);

    await run('xdotool', ['mousemove_relative', '--', '1', '0']);
    await waitFor(`the tip of ${label} to go after a move`, async () => session.execute(
      "return document.querySelector('.notch .tip') === null;"), 3000, 100);
  }
  await invokeOk(session, 'item_action', { item: 'timer:timer', action: 'reset' });
  await notch.away();
});
