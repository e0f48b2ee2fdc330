// Cursor resistance in the real program: real relative pointer moves from xdotool push against
// the notch on the top edge; with the resistance on they are held at the notch's edge until the
// configured push, and pass after it; with it off, tucked or movable they pass at once.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { BIN, Session, programPids, run, sleep, waitFor, secondLaunch } from './lib/driver.mjs';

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
});
