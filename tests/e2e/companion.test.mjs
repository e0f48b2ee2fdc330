// Companions in the real program: the companion module's creature in the folded notch, moving
// (two screenshots differ); each built-in in each size; a companion chosen for a Claude Code
// project drawn in place of its session's dot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import {
  BIN, Session, freePort, geometry, run, sleep, waitFor, screenCapture, secondLaunch, programPids,
} from './lib/driver.mjs';
import { Notch } from './lib/notch.mjs';

const CONFIG_DIR = path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app');
const TOOLS = process.env.QUORVEL_TOOLS ?? path.resolve('build/test/tests');
const PROJECT = '/tmp/e2e-project';

let session;
let port;

async function invoke(command, args = {}) {
  const reply = await session.invoke(command, args);
  assert.equal(reply.ok, true, `${command} ${JSON.stringify(args)}: ${reply.error}`);
  return reply.value;
}

// A part of the screen ({x, y, w, h}) once something is drawn in it (more than one colour):
// the file of the crop and its raw pixels.
async function drawnOnScreen(name, where) {
  let colours = null;
  let box = null;
  return waitFor(`something drawn on the screen for ${name}`, async () => {
    // Read again each time: a window just moved may still be settling.
    box = typeof where === 'function' ? await where() : where;
    const file = await screenCapture(name);
    const out = file.replace(/\.png$/, '-box.png');
    await run('convert', [file, '-crop', `${box.w}x${box.h}+${box.x}+${box.y}`, '+repage', out]);
    colours = Number((await run('convert', [out, '-format', '%k', 'info:'])).stdout);
    if (colours < 2) return null;
    const pixels = (await run('convert', [out, 'rgb:-'], { encoding: 'buffer' })).stdout;
    return { file: out, pixels };
  }, 15000, 200).catch((error) => {
    throw new Error(`${error.message}; last seen ${colours} colour(s) at ${JSON.stringify(box)}`);
  });
}

const section = async (module) =>
  (await invoke('get_content')).sections.find((s) => s.module === module);

// What the folded notch draws for a companion: its id, whether its strip moves, its size.
const drawn = (id) => session.execute(`
  const box = document.querySelector('.notch .companion[data-companion="' + arguments[0] + '"]');
  if (box === null) return null;
  const r = box.getBoundingClientRect();
  return { playing: box.querySelector('svg.playing') !== null, height: r.height };`, [id]);

before(async () => {
  port = await freePort();
  mkdirSync(CONFIG_DIR, { recursive: true });
  writeFileSync(path.join(CONFIG_DIR, 'config.json'), JSON.stringify({
    schemaVersion: 2,
    soundEnabled: false,
    modules: {
      clock: { enabled: false },
      media: { enabled: false },
      'claude-code': { enabled: true, serverPort: port, companions: { [PROJECT]: 'miso' } },
      companion: { enabled: true, companion: 'bloop' },
    },
  }));
  session = await Session.start();
  await waitFor('the notch shell', async () =>
    session.execute('return document.querySelector(".notch-slot > .notch") !== null;'));
});

after(async () => {
  await session?.stop();
});

test('the companion module shows its companion in the folded notch, and it moves', async () => {
  const item = (await section('companion')).items[0];
  assert.deepEqual(item.companion,
    { id: 'bloop', size: 'medium', color: null, dimmed: false, reactive: true });
  assert.equal(item.title, 'Bloop');
  const shown = await waitFor('bloop in the folded notch', () => drawn('bloop'));
  assert.equal(shown.playing, true);
  assert.equal(shown.height, 24, 'a medium companion is 24 px high in the folded notch');

  // The engine moves the strip by itself: the page lists the companion's animations, running,
  // over a linear timing with each keyframe held until the next, so that the engine sleeps
  // between picture changes; no script has to run for the next picture to show.
  const animations = await session.execute(`
    return document.getAnimations()
      .filter((a) => a.effect && a.effect.target && a.effect.target.closest('.companion'))
      .map((a) => ({
        name: a.id,
        state: a.playState,
        easing: a.effect.getTiming().easing,
        keyframes: [...new Set(a.effect.getKeyframes().map((k) => k.easing))],
      }));`);
  assert.ok(animations.length > 0, 'the companion has animations');
  for (const { name, state, easing, keyframes } of animations) {
    const seen = JSON.stringify(animations);
    assert.match(name, /^companion-(intro|loop)$/, seen);
    assert.equal(state, 'running', seen);
    assert.equal(easing, 'linear', seen);
    // step-end, which the engine writes as steps(1)
    assert.equal(keyframes.length, 1, seen);
    assert.match(keyframes[0], /^(step-end|steps\(1(, (jump-)?end)?\))$/, seen);
  }

  // The companion's own box, photographed on the screen twice a moment apart, shows two
  // different pictures, both with the companion drawn.
  await sleep(1000);
  const notch = await Notch.find(session);
  const r = await session.execute(`
    const r = document.querySelector('.notch .companion').getBoundingClientRect();
    return { x: Math.floor(r.x), y: Math.floor(r.y), w: Math.ceil(r.width), h: Math.ceil(r.height) };`);
  const box = { ...r, x: notch.origin.x + r.x, y: notch.origin.y + r.y };
  const first = await drawnOnScreen('companion-moving-a', box);
  let seen = 0;
  await waitFor('a later picture of the companion that differs from the first', async () => {
    await sleep(300);
    seen += 1;
    const later = await drawnOnScreen('companion-moving-b', box);
    return !later.pixels.equals(first.pixels);
  }, 15000, 0).catch((error) => {
    throw new Error(`${error.message} (${seen} later pictures, all like the first)`);
  });
});

test('each picture of the playing companion reaches the screen as a few tiles, not the whole window', async () => {
  // The X server's damage reports on the notch window, counted by the bench's frame counter:
  // the frames drawn and the area of the largest one.
  const [pid] = await programPids();
  const counter = spawn(path.join(TOOLS, 'frame_count'), [String(pid)], { stdio: ['pipe', 'pipe', 'ignore'] });
  let out = '';
  counter.stdout.on('data', (chunk) => { out += chunk; });
  try {
    const window = await waitFor('the frame counter to find the notch window', async () =>
      /^window \S+ (\d+)x(\d+)/m.exec(out), 10000);
    const area = Number(window[1]) * Number(window[2]);
    // One line per newline sent: what was drawn since the line before.
    const reports = () => out.split('\n').filter((l) => l.startsWith('frames '));
    const next = async () => {
      const seen = reports().length;
      counter.stdin.write('\n');
      const line = await waitFor('a line of the frame counter', async () => reports()[seen], 5000);
      const [, frames, , , , largest] = line.split(' ').map(Number);
      return { frames, largest };
    };
    // The counter's first line holds its own first report of the whole window.
    await next();
    const report = await waitFor('frames of the companion', async () => {
      await sleep(1000);
      const r = await next();
      return r.frames > 0 ? r : null;
    }, 15000, 0).catch((error) => {
      throw new Error(`${error.message}; counter printed ${JSON.stringify(out.slice(-200))}`);
    });
    assert.ok(report.largest > 0 && report.largest * 20 < area,
      `${report.frames} frames, the largest covering ${report.largest} of the window's ${area} pixels`);
  } finally {
    counter.stdin.end();
    counter.kill();
  }
});

// The handles of the notch window and of the settings window (opened by a second launch).
let windowHandles = null;
async function windows() {
  if (windowHandles !== null) return windowHandles;
  assert.equal(await secondLaunch(), 0);
  return waitFor('both windows', async () => {
    const found = {};
    for (const handle of await session.handles()) {
      await session.switchTo(handle);
      found[await session.execute('return document.documentElement.dataset.window;')] = handle;
    }
    windowHandles = found.notch && found.settings ? found : null;
    return windowHandles;
  });
}

test('each built-in companion is drawn in each size', async () => {
  const handles = await windows();
  // The settings window's panel sends these calls.
  const settingsCall = async (action, args) => {
    await session.switchTo(handles.settings);
    await invoke('module_call', { id: 'companion', action, args });
    await session.switchTo(handles.notch);
  };
  for (const id of ['molf', 'bloop', 'bit', 'miso']) {
    // The item's context menu sends this choice.
    await invoke('item_action', { item: 'companion:companion', action: `companion:${id}` });
    for (const [size, height] of [['small', 16], ['medium', 24], ['large', 32]]) {
      await settingsCall('set_size', { size });
      const shown = await waitFor(`${id} ${size}`, async () => {
        const box = await drawn(id);
        return box !== null && box.height === height ? box : null;
      });
      assert.equal(shown.playing, true);
      await sleep(250);
      await session.screenshot(`companion-${id}-${size}`);
    }
  }
  // A refused choice changes nothing.
  await session.switchTo(handles.settings);
  const refused = await session.invoke('module_call',
    { id: 'companion', action: 'set_companion', args: { id: 'custom:none.zip' } });
  await session.switchTo(handles.notch);
  assert.deepEqual(refused, { ok: false, error: 'Unknown choice' });
});

// A page of the settings window, opened from its navigation.
async function openPage(page) {
  await session.click(`.nav-item[data-page="${page}"]`);
  await waitFor(`the ${page} page`, () => session.execute(
    'return document.querySelector(`.nav-item[data-page="${arguments[0]}"]`)' +
    '.getAttribute("aria-current") === "page";', [page]));
}

test('on the left and right edges a companion is drawn whole, centred in its column', async () => {
  const handles = await windows();
  try {
    await session.switchTo(handles.settings);
    await invoke('module_call', { id: 'companion', action: 'set_companion', args: { id: 'bloop' } });
    for (const edge of ['left', 'right']) {
      await session.switchTo(handles.settings);
      await openPage('display');
      await session.click(`.segment[data-value="${edge}"]`);
      for (const [size, px] of [['small', 16], ['medium', 24], ['large', 32]]) {
        await session.switchTo(handles.settings);
        await invoke('module_call', { id: 'companion', action: 'set_size', args: { size } });
        await session.switchTo(handles.notch);
        let last = null;
        const shown = await waitFor(`a ${size} companion in the column on the ${edge} edge`, async () => {
          last = await session.execute(`
            const box = document.querySelector('.notch .marks.column .companion');
            if (box === null) return null;
            const svg = box.querySelector('svg');
            const count = Number(svg.style.getPropertyValue('--count') || 1);
            const style = getComputedStyle(svg);
            const r = box.getBoundingClientRect();
            return { box: r.width, height: r.height, picture: parseFloat(style.width) / count,
              pictureHeight: parseFloat(style.height), left: parseFloat(style.marginLeft),
              x: Math.floor(r.x), y: Math.floor(r.y) };`);
          return last !== null && last.height === px ? last : null;
        }).catch((error) => {
          throw new Error(`${error.message}; last seen ${JSON.stringify(last)}`);
        });
        // The window follows the page onto the edge a moment later.
        const notch = await Notch.find(session);
        const [screenWidth] = (await run('xdotool', ['getdisplaygeometry'])).stdout.split(' ').map(Number);
        let placed = null;
        await waitFor(`the notch window on the ${edge} edge`, async () => {
          placed = await geometry(notch.window);
          return edge === 'left' ? placed.x === 0 : placed.x + placed.width === screenWidth;
        }).catch((error) => {
          throw new Error(`${error.message}; last at ${JSON.stringify(placed)}`);
        });
        await sleep(250);
        // The column and a margin around it, enlarged to be looked at.
        const around = async () => {
          const { x, y } = await notch.readOrigin();
          const r = await notch.rect('.notch .marks.column .companion');
          return { x: Math.max(0, x + Math.floor(r.left) - px), y: y + Math.floor(r.top) - px,
            w: 3 * px, h: 3 * px };
        };
        const { file } = await drawnOnScreen(`companion-${edge}-${size}`, around);
        await run('convert', [file, '-scale', '800%', file.replace(/-box\.png$/, '-column.png')]);
        // The box is as wide as the picture is high; the picture, half as wide again, hangs out
        // by a quarter of the size on each side.
        assert.deepEqual(
          { box: shown.box, picture: shown.picture, pictureHeight: shown.pictureHeight, left: shown.left },
          { box: px, picture: 1.5 * px, pictureHeight: px, left: -0.25 * px },
          `${size} on the ${edge} edge`);
      }
    }
  } finally {
    await session.switchTo(handles.settings);
    await openPage('display');
    await session.click('.segment[data-value="top"]');
    await session.switchTo(handles.notch);
  }
});

test('the settings window shows companions in the colours and on the background of the notch\'s look', async () => {
  const handles = await windows();
  try {
    await session.switchTo(handles.settings);
    const cases = [
      // appearance, Lemon's swatch, the preview stage's background
      ['light', 'rgb(168, 143, 0)', 'rgb(242, 242, 244)'],
      ['dark', 'rgb(245, 226, 107)', 'rgb(0, 0, 0)'],
    ];
    for (const [appearance, lemon, stage] of cases) {
      await openPage('display');
      await session.click(`.segment[data-value="${appearance}"]`);
      await waitFor(`the ${appearance} look`, () => session.execute(
        'return document.documentElement.dataset.notch === arguments[0];', [appearance]));

      await openPage('modules');
      await session.click('.module-card[data-module="companion"] .open-settings');
      const swatch = '.companion-panel .swatch[aria-label="Lemon"]';
      const shown = await waitFor(`the Lemon swatch in the ${appearance} look`, () => session.execute(
        'const s = document.querySelector(arguments[0]); return s && getComputedStyle(s).backgroundColor;',
        [swatch]));
      await session.screenshot(`companion-panel-${appearance}`);
      assert.equal(shown, lemon, `Lemon's swatch in the ${appearance} look`);

      await openPage('companions');
      await session.click('.companion-preview summary');
      const background = await waitFor(`the animation preview in the ${appearance} look`, () =>
        session.execute(`const stage = document.querySelector('.preview-stage');
          return stage && stage.querySelector('.companion') && getComputedStyle(stage).backgroundColor;`));
      await session.screenshot(`companion-preview-${appearance}`);
      assert.equal(background, stage, `the preview's stage in the ${appearance} look`);
    }
  } finally {
    await session.switchTo(handles.settings);
    await openPage('display');
    await session.click('.segment[data-value="system"]');
    await session.switchTo(handles.notch);
  }
});

test('a Claude Code project\'s companion takes the place of its session\'s dot', async () => {
  const token = readFileSync(path.join(CONFIG_DIR, 'hook-token'), 'utf8');
  const { stdout } = await run('curl', [
    '-s', '-o', '/dev/null', '-w', '%{http_code}', '--max-time', '5',
    '-H', 'Content-Type: application/json', '-H', `Authorization: Bearer ${token}`,
    '--data-binary', JSON.stringify({
      session_id: 'e2e-companion', hook_event_name: 'UserPromptSubmit', cwd: PROJECT,
    }),
    `http://127.0.0.1:${port}/quorvel/hook`,
  ]);
  assert.equal(stdout, '200');
  const row = await waitFor('the session row', async () =>
    (await section('claude-code'))?.items.find((i) => i.id === 'claude-code:e2e-companion'));
  assert.deepEqual(row.companion,
    { id: 'miso', size: 'medium', color: null, dimmed: false, reactive: false });
  await waitFor('miso in the folded notch', () => drawn('miso'));

  // The row's menu choices reach the module with the companions it now knows.
  await invoke('item_action', { item: 'claude-code:e2e-companion', action: 'companion:bit' });
  await invoke('item_action', { item: 'claude-code:e2e-companion', action: 'color:sky' });
  const changed = (await section('claude-code')).items[0];
  assert.deepEqual(changed.companion,
    { id: 'bit', size: 'medium', color: 'sky', dimmed: false, reactive: false });
  await waitFor('bit in the folded notch', () => drawn('bit'));
  await screenCapture('companion-claude-row');
});
