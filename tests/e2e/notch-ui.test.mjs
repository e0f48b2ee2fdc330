// The notch as drawn in the real program: the folded notch shows the featured item, the
// pointer opens it into cards, clicks and right clicks reach the back end, and the shapes
// it reports grow while it is open. Screenshots of each edge and style are written for review.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  Session, pixel, run, sleep, waitFor, windowsNamed, xprop, xwininfo, screenCapture, writeConfig,
} from './lib/driver.mjs';
let session;
let origin = { x: 0, y: 0 };

const action = (id, label, icon = null) => ({ id, label, icon });

function item(id, fields = {}) {
  return {
    id, title: '', label: '', detail: null, tone: 'neutral', dot: false, companion: null,
    actions: [], slider: null, stepper: null, quiet: false, pinQuiet: null, icon: null,
    iconAction: null, ringing: false, compact: null, image: null, dimmed: false, activity: null,
    bubble: false, stack: [], meter: false, outline: false, scroll: false, layout: 'row',
    ...fields,
  };
}

const section = (module, items, fields = {}) => ({
  module, items, note: null, pin: null, pinOpens: true, blank: false, ...fields,
});

// What the modules would publish: a clock, a timer, a track pinned right, the volume pinned left.
const CONTENT = {
  sections: [
    section('clock', [item('clock:now', {
      label: 'Tuesday 14 May · 10:42', stack: ['10', '42'],
    })]),
    section('timer', [item('timer:tea', {
      title: '<b>Tea</b>',
      stepper: {
        value: '4:00', decrease: action('minus', 'Less', 'minus'),
        increase: action('plus', 'More', 'plus'), editable: true,
      },
      actions: [action('start', 'Start', 'play')],
    })]),
    section('media', [item('media:track', {
      title: 'A song whose title is long', label: 'Some artist', detail: '0:40',
      slider: { value: 40, min: 0, max: 200, step: 1, readonly: false },
      actions: [action('previous', 'Previous', 'previous'), action('toggle', 'Pause', 'pause'),
        action('next', 'Next', 'next')],
      quiet: true, activity: 'music', layout: 'featured', outline: true,
      compact: { label: 'A song whose title is long', title: '' },
    })], { pin: 'right' }),
    section('volume', [item('volume:level', {
      label: 'Speakers', icon: 'volume_medium', meter: true,
      slider: { value: 42.6, min: 0, max: 100, step: 1, readonly: false },
      iconAction: action('mute', 'Mute'),
    })], { pin: 'left' }),
  ],
  note: null,
};

// The program's own status (its anchor above all), quick and silent for the test.
let STATUS;

const emit = (name, payload) =>
  session.execute('window.__quorvel.emit(arguments[0], arguments[1]);', [name, payload]);

// Records every message the page sends to the shell, and still sends it.
async function recordCommands() {
  // The engine hands out a fresh handler object on every lookup and keeps `window.webkit`
  // fixed, so the recording goes into the handlers' shared prototype.
  await session.execute(`
    window.__sent = [];
    const proto = Object.getPrototypeOf(window.webkit.messageHandlers.quorvel);
    const post = proto.postMessage;
    proto.postMessage = function (message) {
      window.__sent.push(JSON.parse(JSON.stringify(message)));
      return post.call(this, message);
    };`);
  await session.execute('window.webkit.messageHandlers.quorvel.postMessage({ kind: "invoke", command: "get_status", args: {} });');
  const ok = await session.execute('return window.__sent.length === 1;');
  assert.equal(ok, true, 'the page lets the test watch its commands');
}

const sent = (command) => session.execute(
  'return window.__sent.filter((m) => m.kind === "invoke" && m.command === arguments[0]).map((m) => m.args);',
  [command],
);

const clearSent = () => session.execute('window.__sent.length = 0;');

const pointer = (x, y) => run('xdotool', ['mousemove', String(origin.x + x), String(origin.y + y)]);

async function away() {
  await run('xdotool', ['mousemove', '1900', '1060']);
  // The back end's leave watch reports the pointer gone.
  await emit('pointer-left', null);
  await sleep(400);
}

// The back end may answer with a native menu, which holds the pointer until it is closed.
async function closeMenu() {
  await sleep(300);
  await run('xdotool', ['key', 'Escape']);
  await sleep(200);
}

async function notchRect() {
  return session.execute(`
    const r = document.querySelector('.notch-slot > .notch').getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };`);
}

function area(shapes) {
  return shapes.reduce((sum, s) => sum + s.width * s.height, 0);
}

before(async () => {
  // No module of its own: the test hands the notch its content.
  writeConfig({
    schemaVersion: 2,
    modules: { clock: { enabled: false }, 'claude-code': { enabled: false } },
  });
  session = await Session.start();
  const id = (await waitFor('the notch window', async () => {
    for (const w of await windowsNamed('Quorvel')) {
      if ((await xprop(w, 'WM_STATE')).includes('Normal')) return [w];
    }
    return null;
  }))[0];
  const info = await xwininfo(id);
  origin = {
    x: Number(info.match(/Absolute upper-left X:\s+(-?\d+)/)[1]),
    y: Number(info.match(/Absolute upper-left Y:\s+(-?\d+)/)[1]),
  };
  await waitFor('the notch shell', async () =>
    session.execute('return document.querySelector(".notch-slot > .notch") !== null;'));
  await recordCommands();
  const status = await session.invoke('get_status');
  assert.equal(status.ok, true, JSON.stringify(status));
  STATUS = {
    ...status.value, soundEnabled: false, speed: 'fast', appearance: 'dark', autoHide: false,
    layout: 'joined', movable: false,
  };
  await emit('status-changed', STATUS);
  await emit('content-changed', CONTENT);
  await sleep(300);
});

after(async () => {
  await session?.stop();
});

test('the folded notch shows the featured item and its pins', async () => {
  const folded = await session.execute(`return {
    text: document.querySelector('.notch .row.compact')?.textContent.trim(),
    pins: [...document.querySelectorAll('.pin')].map((p) => p.className),
  };`);
  assert.equal(folded.text, 'Tuesday 14 May · 10:42');
  assert.equal(folded.pins.length, 2);
  await waitFor('the notch in place', async () => {
    const r = await notchRect();
    return r.height === 36 && r.x === (STATUS.anchor ?? 960) - 150;
  }, 5000).catch(() => {});
  const rect = await notchRect();
  assert.deepEqual([rect.width, rect.height, rect.y], [300, 36, 0]);
  // Centred on its anchor, or in the middle of its window without one.
  const width = await session.execute('return window.innerWidth;');
  assert.equal(rect.x, (STATUS.anchor ?? width / 2) - 150);
});

test('hovering opens the notch, and the shapes sent to the back end grow', async () => {
  await clearSent();
  await emit('content-changed', CONTENT);
  await sleep(100);
  const rect = await notchRect();
  await pointer(rect.x + rect.width / 2, rect.y + rect.height / 2);
  await waitFor('the opened notch', async () =>
    session.execute('return document.querySelector(".notch .list") !== null;'), 5000);
  // Transitions take their time on a software-rendered display.
  await waitFor('the opened notch at its size', async () =>
    (await notchRect()).height === 18 + 26 + 26 + 15, 5000);
  const opened = await session.execute(`return {
    titles: [...document.querySelectorAll('.notch .list .title')].map((t) => t.textContent),
    bold: document.querySelectorAll('.notch .list b').length,
    height: document.querySelector('.notch-slot > .notch').getBoundingClientRect().height,
  };`);
  // Outside text stays text.
  assert.deepEqual(opened.titles, ['<b>Tea</b>']);
  assert.equal(opened.bold, 0);
  assert.equal(opened.height, 18 + 26 + 26 + 15);

  // First the region covers where the notch was and where it goes, then it settles.
  await waitFor('the settled shapes', async () => (await sent('set_hit_area')).length >= 2, 3000);
  const [during, settled] = (await sent('set_hit_area')).map((m) => m.shapes);
  assert.deepEqual([during[0].width, during[0].height], [380, 85]);
  assert.ok(during.length > settled.length, 'the transition keeps the old shapes too');
  assert.deepEqual(settled[0], { ...during[0] });
  assert.ok(area(settled) > 300 * 36 + 2 * 44 * 36, 'the clickable area grew');
  assert.ok(settled.some((s) => s.flare === 6 && s.attached && s.width === 44), 'pins stay attached with flares');
  await screenCapture('notch-top-notch-open');
});

test('a click in an open section acknowledges the item under the pointer', async () => {
  await clearSent();
  const row = await session.execute(`
    const r = document.querySelector('[data-item="clock:now"]').getBoundingClientRect();
    return { x: r.x + 4, y: r.y + r.height / 2 };`);
  await pointer(row.x, row.y);
  await run('xdotool', ['click', '1']);
  await waitFor('acknowledge', async () => (await sent('acknowledge')).length > 0, 3000);
  assert.deepEqual(await sent('acknowledge'), [{ module: 'clock', item: 'clock:now' }]);
});

test('a right click on the folded notch asks for the module menu', async () => {
  await away();
  await clearSent();
  await waitFor('the folded notch', async () => (await notchRect()).height === 36, 5000);
  const rect = await notchRect();
  await pointer(rect.x + rect.width / 2, rect.y + rect.height / 2);
  // Right click before the hover has opened it.
  await run('xdotool', ['click', '3']);
  await waitFor('module_menu', async () => (await sent('module_menu')).length > 0, 3000);
  assert.deepEqual((await sent('module_menu'))[0], { module: 'clock', item: 'clock:now' });
  await closeMenu();
  await away();
});

test('a right click on a pin asks for its module menu', async () => {
  await clearSent();
  const pin = await session.execute(`
    const r = document.querySelector('.pin.after-notch').getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
  await pointer(pin.x, pin.y);
  await run('xdotool', ['click', '3']);
  await waitFor('module_menu', async () => (await sent('module_menu')).length > 0, 3000);
  assert.deepEqual((await sent('module_menu')).at(-1), { module: 'media', item: 'media:track' });
  await closeMenu();
  await away();
});

test('screenshots of the folded and open notch on the top and left edges in both styles', async () => {
  for (const edge of ['top', 'left']) {
    for (const style of ['notch', 'pill']) {
      await emit('status-changed', { ...STATUS, edge, style });
      await away();
      const folded = edge === 'top' ? [300, 36] : [36, 120];
      await waitFor('the folded notch', async () => {
        const r = await notchRect();
        return r.width === folded[0] && r.height === folded[1];
      }, 5000);
      await sleep(300);
      const shot = await screenCapture(`notch-${edge}-${style}-folded`);
      if (edge === 'left') {
        // Where the notch was on its way from the top, the desktop shows again.
        const ground = await pixel(shot, 1900, 1060);
        for (const [x, y] of [[960, 20], [700, 120], [400, 260]]) {
          assert.equal(await pixel(shot, x, y), ground, `something is left drawn at ${x},${y}`);
        }
      }
      const rect = await notchRect();
      await pointer(rect.x + rect.width / 2, rect.y + rect.height / 2);
      await waitFor('the opened notch', async () => (await notchRect()).width === 380, 5000);
      await sleep(300);
      await screenCapture(`notch-${edge}-${style}-open`);
    }
  }
  await emit('status-changed', STATUS);
  await away();
});
