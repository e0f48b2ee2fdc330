// Cursor resistance in the real program: real relative pointer moves from xdotool push against
// the notch on the top edge; with the resistance on they are held at the notch's edge until the
// configured push, and pass after it; with it off, tucked or movable they pass at once.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  BIN, Session, geometry, notchWindow, programPids, run, secondLaunch, sleep, waitFor,
} from './lib/driver.mjs';

const configDir = path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app');
const STEP = 8;  // pixels per relative move

const mouse = (...args) => run('xdotool', args);

// Starts below the notch and pushes up in small relative moves, as a hand on a mouse does;
// returns the pointer's y after each move.
async function pushUp(moves) {
  return push(moves, [960, 100], [0, -STEP], 'Y');
}

// One xdotool run for the whole push, so that the moves keep their pace on a busy machine: a
// pause of more than 400 ms would start the resistance's count again.
async function push(moves, from, step, axis) {
  await mouse('mousemove', String(from[0]), String(from[1]));
  await sleep(400);
  const args = [];
  for (let i = 0; i < moves; ++i) {
    args.push('mousemove_relative', '--', String(step[0]), String(step[1]),
      'getmouselocation', '--shell', 'sleep', '0.03');
  }
  const { stdout } = await mouse(...args);
  const values = [...stdout.matchAll(new RegExp(`^${axis}=(-?\\d+)$`, 'gm'))].map((m) => Number(m[1]));
  // Away from the notch, so that it closes again before the next push.
  await mouse('mousemove', '960', '900');
  await sleep(1500);
  return values;
}

// How many moves in a row left the pointer where it was, above the screen's top row.
function held(ys) {
  let most = 0;
  let run = 0;
  for (let i = 1; i < ys.length; ++i) {
    run = ys[i] === ys[i - 1] && ys[i] > 0 ? run + 1 : 0;
    most = Math.max(most, run);
  }
  return most;
}

function windowHandles(session) {
  return waitFor('the settings window', async () => {
    const labels = {};
    for (const handle of await session.handles()) {
      await session.switchTo(handle);
      labels[await session.execute('return document.documentElement.dataset.window;')] = handle;
    }
    return labels.settings && labels.notch ? labels : null;
  });
}

async function invokeIn(session, handle, command, args) {
  await session.switchTo(handle);
  const reply = await session.invoke(command, args);
  assert.ok(reply.ok, `${command}: ${reply.error}`);
}

describe('cursor resistance', () => {
  let session;
  let handles;

  before(async () => {
    mkdirSync(configDir, { recursive: true });
    writeFileSync(path.join(configDir, 'config.json'), JSON.stringify({
      schemaVersion: 2,
      cursorResistance: true,
      cursorResistanceStrength: 'medium',
      placement: { edge: 'top', style: 'notch' },
    }));
    session = await Session.start();
    // A second launch opens the settings window, from where the resistance is set.
    await secondLaunch();
    handles = await windowHandles(session);
    await sleep(1000);
  });

  after(async () => {
    try {
      await session.stop();
    } catch {
      for (const pid of await programPids()) process.kill(pid, 'SIGKILL');
    }
  });

  test('held at the edge until the configured push, then passes', async () => {
    // Medium: 80 px, so the tenth 8 px push passes at the earliest; soft: 40 px, the fifth. A
    // pause of more than 400 ms between two moves (a busy machine) starts the count again, so
    // only the least is certain.
    const cases = [
      { strength: 'medium', least: 9 },
      { strength: 'soft', least: 4 },
      { strength: 'strong', least: 31 },
    ];
    for (const { strength, least } of cases) {
      await invokeIn(session, handles.settings, 'set_cursor_resistance', { enabled: true, strength });
      await sleep(300);
      const ys = await pushUp(strength === 'strong' ? 80 : 50);
      const h = held(ys);
      assert.ok(h >= least, `${strength}: held for ${h} moves: ${ys.join(' ')}`);
      assert.equal(ys.at(-1), 0, `${strength}: passed into the notch: ${ys.join(' ')}`);
    }
  });

  test('along the screen edge the notch holds from its side', async () => {
    await invokeIn(session, handles.settings, 'set_cursor_resistance', { enabled: true, strength: 'medium' });
    await sleep(300);
    // Along the top row from the left, towards the notch in the middle.
    const xs = await push(60, [700, 0], [STEP, 0], 'X');
    const h = held(xs);
    assert.ok(h >= 9, `held for ${h} moves: ${xs.join(' ')}`);
    assert.ok(xs.at(-1) > xs.find((x, i) => x === xs[i + 1]), `passed: ${xs.join(' ')}`);
  });

  test('the rounded corners hold along their curve, and slanting moves leave freely', async () => {
    await invokeIn(session, handles.settings, 'set_cursor_resistance', { enabled: true, strength: 'medium' });
    await sleep(300);
    // Where the straight sides stand: up in the middle, rightwards along a row of the flat side.
    const ys = await push(12, [960, 100], [0, -STEP], 'Y');
    const bottom = ys.at(-1);
    assert.ok(held(ys) >= 2 && bottom < 100, `held below the notch: ${ys.join(' ')}`);
    const xs = await push(12, [760, 5], [STEP, 0], 'X');
    const left = xs.at(-1) + 1;
    assert.ok(held(xs) >= 2 && left < 960, `held left of the notch: ${xs.join(' ')}`);
    // Up into the bottom-left corner: the curve holds the pointer higher the nearer the side.
    const heldAt = async (column) => (await push(12, [column, 100], [0, -STEP], 'Y')).at(-1);
    const atCorner = [await heldAt(left), await heldAt(left + 4), await heldAt(left + 40)];
    assert.ok(atCorner[0] < atCorner[1] && atCorner[1] < bottom,
      `held along the curve: ${atCorner.join(' ')} (flat side at ${bottom})`);
    assert.equal(atCorner[2], bottom, 'the flat side beyond the corner');
    // A slanting move out of the notch, from a pointer already inside (the notch opens under
    // it), is never held: it goes on down and left at its full pace.
    await mouse('mousemove', '960', '10');
    await sleep(600);
    const args = [];
    for (let i = 0; i < 60; ++i) {
      args.push('mousemove_relative', '--', String(-STEP), String(STEP),
        'getmouselocation', '--shell', 'sleep', '0.03');
    }
    const { stdout } = await mouse(...args);
    const out = [...stdout.matchAll(/^Y=(\d+)$/gm)].map((m) => Number(m[1]));
    assert.equal(out.at(-1), 10 + 60 * STEP, `down and left out of the notch: ${out.join(' ')}`);
    await mouse('mousemove', '960', '900');
    await sleep(1500);
  });

  test('impassable holds for good', async () => {
    await invokeIn(session, handles.settings, 'set_cursor_resistance', { enabled: true, strength: 'impassable' });
    await sleep(300);
    const ys = await pushUp(60);
    assert.ok(ys.at(-1) > 0, ys.join(' '));
    assert.ok(held(ys) >= 45, ys.join(' '));
  });

  test('off, tucked or movable: the pointer passes at once', async () => {
    const cases = [
      {
        name: 'off',
        set: () => invokeIn(session, handles.settings, 'set_cursor_resistance', { enabled: false, strength: 'medium' }),
        reset: async () => {},
      },
      {
        name: 'tucked',
        set: () => invokeIn(session, handles.notch, 'set_tucked', { tucked: true }),
        reset: () => invokeIn(session, handles.notch, 'set_tucked', { tucked: false }),
      },
      {
        name: 'movable',
        set: () => invokeIn(session, handles.settings, 'set_movable', { movable: true }),
        reset: () => invokeIn(session, handles.settings, 'set_movable', { movable: false }),
      },
    ];
    for (const c of cases) {
      await invokeIn(session, handles.settings, 'set_cursor_resistance', { enabled: true, strength: 'medium' });
      await c.set();
      await sleep(300);
      const ys = await pushUp(40);
      assert.equal(held(ys), 0, `${c.name}: ${ys.join(' ')}`);
      assert.equal(ys.at(-1), 0, `${c.name}: ${ys.join(' ')}`);
      await c.reset();
    }
    // Back on: held again.
    await invokeIn(session, handles.settings, 'set_cursor_resistance', { enabled: true, strength: 'medium' });
    await sleep(300);
    const ys = await pushUp(30);
    assert.ok(held(ys) >= 8, `on again: ${ys.join(' ')}`);
  });

  test('a pointer coming from a monitor beyond the screen edge is held there too', async () => {
    // Two monitors one above the other; the notch on the top edge of the lower one.
    await run('xrandr', ['--setmonitor', 'Q-UPPER', '1920/508x300/80+0+0', 'screen']);
    await run('xrandr', ['--setmonitor', 'Q-LOWER', '1920/508x780/206+0+300', 'none']);
    try {
      await invokeIn(session, handles.settings, 'set_screen', { screen: 'Q-LOWER' });
      await invokeIn(session, handles.settings, 'set_cursor_resistance', { enabled: true, strength: 'medium' });
      const notch = await notchWindow();
      let last;
      await waitFor('the notch on the lower monitor', async () => {
        last = await geometry(notch);
        if (last.y !== 300) throw new Error(`the notch at ${JSON.stringify(last)}`);
        return true;
      }, 5000);
      await sleep(500);
      // Down from the upper monitor onto the notch: held above its screen-edge side.
      const ys = await push(20, [960, 200], [0, STEP], 'Y');
      assert.equal(ys.at(-1), 299, `held at the edge: ${ys.join(' ')}`);
      assert.ok(held(ys) >= 3, `held for ${held(ys)} moves: ${ys.join(' ')}`);
      // Beside the notch the pointer crosses between the monitors freely.
      const beside = await push(14, [300, 200], [0, STEP], 'Y');
      assert.equal(beside.at(-1), 200 + 14 * STEP, `beside the notch: ${beside.join(' ')}`);
    } finally {
      await run('xrandr', ['--delmonitor', 'Q-LOWER']).catch(() => {});
      await run('xrandr', ['--delmonitor', 'Q-UPPER']).catch(() => {});
    }
  });
});
