// The notch window on the screen: where it sits on each edge and monitor, which of its pixels
// take the pointer, clicks through to the window below, a drag along the edge that is saved,
// and the leave watch.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  BIN, Session, geometry, notchWindow, run, screenCapture, shownWindow, sleep, waitFor,
  secondLaunch,
} from './lib/driver.mjs';

const TOOLS = process.env.QUORVEL_TOOLS ?? path.resolve('build/tests');
const configDir = path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app');
const configFile = path.join(configDir, 'config.json');

// ---- looking at the window from outside ----

// The input shape of a window as rectangles {x, y, width, height} in window coordinates.
async function inputShape(id) {
  const { stdout } = await run(path.join(TOOLS, 'xshape_query'), [id, 'input']);
  return stdout.split('\n').filter(Boolean).map((line) => {
    const [x, y, width, height] = line.split(' ').map(Number);
    return { x, y, width, height };
  });
}

const covers = (rects, x, y) =>
  rects.some((r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);

function bbox(rects) {
  const left = Math.min(...rects.map((r) => r.x));
  const top = Math.min(...rects.map((r) => r.y));
  const right = Math.max(...rects.map((r) => r.x + r.width));
  const bottom = Math.max(...rects.map((r) => r.y + r.height));
  return { left, top, right, bottom };
}

const mouse = (...args) => run('xdotool', args);

// ---- the settings file and the monitors, put back afterwards ----

let savedConfig = null;

function writeConfig(placement) {
  mkdirSync(configDir, { recursive: true });
  writeFileSync(configFile, JSON.stringify({ schemaVersion: 2, placement }, null, 2));
}

function readConfig() {
  return JSON.parse(readFileSync(configFile, 'utf8'));
}

before(() => {
  savedConfig = existsSync(configFile) ? readFileSync(configFile) : null;
});

after(() => {
  if (savedConfig) writeFileSync(configFile, savedConfig);
  else rmSync(configFile, { force: true });
});

async function withSession(fn) {
  const session = await Session.start();
  try {
    return await fn(session);
  } finally {
    await session.stop();
  }
}

// ---- placement ----

describe('placement', () => {
  test('the notch sits on each edge of the work area', async () => {
    // Xvfb's screen is 1920 x 1080 with no panel: the work area is the whole screen.
    const cases = [
      { placement: { edge: 'top', style: 'notch' }, expected: { x: 0, y: 0, width: 1920, height: 600 } },
      { placement: { edge: 'bottom', style: 'notch' }, expected: { x: 0, y: 480, width: 1920, height: 600 } },
      { placement: { edge: 'left', style: 'pill', gap: 10 }, expected: { x: 10, y: 0, width: 400, height: 1080 } },
      { placement: { edge: 'right', style: 'notch' }, expected: { x: 1520, y: 0, width: 400, height: 1080 } },
      { placement: { edge: 'top', style: 'pill', gap: 40, offset: 0 }, expected: { x: 0, y: 40, width: 1920, height: 600 }, anchor: 150 },
    ];
    for (const { placement, expected, anchor } of cases) {
      writeConfig(placement);
      await withSession(async (session) => {
        const id = await notchWindow();
        const seen = await waitFor(`the ${placement.edge} placement`, async () => {
          const g = await geometry(id);
          return g.x === expected.x && g.y === expected.y && g.width === expected.width &&
            g.height === expected.height ? g : null;
        }, 5000).catch(async () => geometry(id));
        assert.deepEqual(seen, expected, JSON.stringify(placement));
        if (anchor !== undefined) {
          const status = await session.invoke('get_status');
          assert.equal(status.value.anchor, anchor);
        }
      });
    }
  });

  test('on the second of two monitors when it is the saved screen', async () => {
    await run('xrandr', ['--setmonitor', 'Q-LEFT', '960/254x1080/286+0+0', 'screen']);
    await run('xrandr', ['--setmonitor', 'Q-RIGHT', '960/254x1080/286+960+0', 'none']);
    try {
      writeConfig({ edge: 'top', style: 'notch', screen: 'Q-RIGHT' });
      await withSession(async (session) => {
        const id = await notchWindow();
        const seen = await waitFor('the notch on the right monitor', async () => {
          const g = await geometry(id);
          return g.x === 960 ? g : null;
        }, 5000).catch(async () => geometry(id));
        assert.deepEqual(seen, { x: 960, y: 0, width: 960, height: 600 });
        assert.equal((await session.invoke('get_status')).value.anchor, 480);
      });
      // A saved screen that is not connected: the primary monitor, the setting kept.
      writeConfig({ edge: 'top', style: 'notch', screen: 'GONE-1' });
      await withSession(async () => {
        const id = await notchWindow();
        const seen = await waitFor('the notch on the first monitor', async () => {
          const g = await geometry(id);
          return g.width === 960 && g.x === 0 ? g : null;
        }, 5000).catch(async () => geometry(id));
        assert.deepEqual(seen, { x: 0, y: 0, width: 960, height: 600 });
      });
      assert.equal(readConfig().placement.screen, 'GONE-1');
    } finally {
      await run('xrandr', ['--delmonitor', 'Q-RIGHT']).catch(() => {});
      await run('xrandr', ['--delmonitor', 'Q-LEFT']).catch(() => {});
    }
  });
});

// ---- without a compositor ----

// This private session's compositor (other sessions may run their own at the same time).
async function sessionCompositors() {
  let pids = [];
  try {
    pids = (await run('pgrep', ['-x', 'xcompmgr'])).stdout.split('\n').filter(Boolean).map(Number);
  } catch {
    return [];
  }
  return pids.filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')
        .includes(`QUORVEL_E2E_ROOT=${process.env.QUORVEL_E2E_ROOT}`);
    } catch {
      return false;
    }
  });
}

test('without a compositor the drawn shape is cut to the clickable one', async () => {
  for (const pid of await sessionCompositors()) process.kill(pid);
  await waitFor('the compositor to end', async () => (await sessionCompositors()).length === 0);
  try {
    writeConfig({ edge: 'top', style: 'notch' });
    await withSession(async () => {
      const id = await notchWindow();
      await waitFor('the bounding shape', async () => {
        const { stdout } = await run(path.join(TOOLS, 'xshape_query'), [id, 'bounding']);
        const bounding = stdout.split('\n').filter(Boolean).map((line) => {
          const [x, y, width, height] = line.split(' ').map(Number);
          return { x, y, width, height };
        });
        return JSON.stringify(bounding) === JSON.stringify(await inputShape(id)) &&
          bounding.length > 1;
      }, 5000);
      await screenCapture('notch-without-compositor');
    });
  } finally {
    // Back for the tests that follow, in this session's display.
    spawn('xcompmgr', [], { stdio: 'ignore', detached: true }).unref();
    await waitFor('the compositor', async () => (await sessionCompositors()).length > 0);
  }
});

// ---- one running program ----

describe('the running notch', () => {
  let session;
  let notchId;
  let notchHandle;

  // Records the names of the events a window's page receives.
  const RECORD_EVENTS = `
    const r = window.__quorvel;
    if (!r) return false;
    if (!window.__seen) {
      window.__seen = [];
      const emit = r.emit.bind(r);
      r.emit = (name, payload) => { window.__seen.push(name); return emit(name, payload); };
    }
    return true;`;

  const notchShape = { x: 770, y: 0, width: 380, height: 137, radius: 14, attached: true, flare: 6 };
  const cardShape = { x: 200, y: 200, width: 300, height: 100, radius: 12, attached: false };

  before(async () => {
    writeConfig({ edge: 'top', style: 'notch' });
    session = await Session.start();
    notchId = await notchWindow();
    [notchHandle] = await session.handles();
    await waitFor('the notch page', () => session.execute(RECORD_EVENTS));
  });

  after(async () => {
    await session?.stop();
  });

  // The front end sends its own shapes whenever its layout changes (at start, and a second time
  // once a transition ends): wait until it has been quiet for a second, then send ours and look
  // at them right after they are applied.
  async function quietFrontEnd() {
    let last = '';
    let since = Date.now();
    await waitFor('a settled clickable shape', async () => {
      const now = JSON.stringify(await inputShape(notchId));
      if (now !== last) {
        last = now;
        since = Date.now();
      }
      return Date.now() - since >= 1000;
    }, 15000, 250);
  }

  async function sendShapes(shapes) {
    await quietFrontEnd();
    const reply = await session.invoke('set_hit_area', { shapes });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    return inputShape(notchId);
  }

  test('the input shape is the union of the shapes sent, grown by 2 px', async () => {
    const rects = await sendShapes([notchShape, cardShape]);
    // The notch: 768 to 1151 across, from the top edge down to row 138, with flares beside it.
    assert.deepEqual(bbox(rects.filter((r) => r.y < 150)), { left: 764, top: 0, right: 1156, bottom: 139 });
    assert.ok(covers(rects, 768, 0) && covers(rects, 1151, 0), 'square corners on the edge');
    assert.ok(!covers(rects, 768, 138) && !covers(rects, 1151, 138), 'round corners below');
    assert.ok(covers(rects, 960, 138) && !covers(rects, 960, 139));
    // The card: detached, round on every corner.
    assert.deepEqual(bbox(rects.filter((r) => r.y >= 150)), { left: 198, top: 198, right: 502, bottom: 302 });
    assert.ok(!covers(rects, 198, 198) && !covers(rects, 501, 301));
    assert.ok(covers(rects, 350, 250));
    // Nothing else of the window.
    assert.ok(!covers(rects, 600, 250) && !covers(rects, 960, 400) && !covers(rects, 10, 10));

    // An argument the table refuses changes nothing.
    const refused = await session.invoke('set_hit_area', { shapes: [{ x: 0, y: 0, width: 10, height: 10, radius: 1 }] });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /attached/);
    assert.deepEqual(await inputShape(notchId), rects);
  });

  test('a click outside the shapes reaches the window below', async () => {
    await sendShapes([notchShape]);
    const xev = spawn('xev', ['-geometry', '700x300+500+60', '-event', 'button'], { stdio: ['ignore', 'pipe', 'ignore'] });
    let output = '';
    xev.stdout.on('data', (chunk) => { output += chunk; });
    try {
      const xevId = await shownWindow('Event Tester', 'the window below');
      const below = await geometry(xevId);
      assert.ok(below.y + 20 < 139 && below.x < 700, JSON.stringify(below));
      await sleep(300);
      // Where the notch is drawn, the notch takes the click.
      await mouse('mousemove', '960', String(below.y + 20), 'click', '1');
      // Beside it, in the notch window's transparent part, the window below gets it.
      const outsideX = below.x + 60;
      const outsideY = below.y + 150;
      assert.ok(outsideY < 600, 'the click lands inside the notch window');
      await mouse('mousemove', String(outsideX), String(outsideY), 'click', '1');
      await waitFor('the click below', () => output.includes(`root:(${outsideX},${outsideY})`), 5000);
      assert.ok(!output.includes(`root:(960,${below.y + 20})`), output);
      await screenCapture('notch-click-through');
    } finally {
      xev.kill();
    }
  });

  test('a drag along the edge moves the notch and the end saves the offset', async () => {
    // Movable mode is switched on from the settings window, which a second launch opens.
    await secondLaunch();
    const handles = await waitFor('the settings window', async () => {
      const all = await session.handles();
      return all.length >= 2 ? all : null;
    });
    const settingsHandle = handles.find((h) => h !== notchHandle);
    await session.switchTo(settingsHandle);
    await waitFor('the settings page', () => session.execute(RECORD_EVENTS));
    const movable = await session.invoke('set_movable', { movable: true });
    assert.equal(movable.ok, true, JSON.stringify(movable));
    await session.switchTo(notchHandle);

    // A real drag: the page sends start_drag, drag and end_drag, and the back end follows the X
    // pointer itself.
    async function dragAlongTheEdge(fromX, toX) {
      await mouse('mousemove', String(fromX), '18');
      await sleep(300);
      await mouse('mousedown', '1');
      const step = fromX < toX ? 20 : -20;
      for (let x = fromX + step; step > 0 ? x < toX : x > toX; x += step) {
        await mouse('mousemove', String(x), '18');
        await sleep(40);
      }
      await mouse('mousemove', String(toX), '18');
      // The back end follows the pointer on its own clock: on a loaded machine it may still be a
      // step behind when the pointer stops, so wait for it to catch up (or to settle elsewhere).
      let during;
      let since = Date.now();
      await waitFor(`the notch to follow the pointer to ${toX}`, async () => {
        const anchor = (await session.invoke('get_status')).value.anchor;
        if (anchor !== during) {
          during = anchor;
          since = Date.now();
        }
        return Date.now() - since >= 1000;
      }, 10000, 100);
      await mouse('mouseup', '1');
      return during;
    }

    assert.equal(await dragAlongTheEdge(960, 1160), 1160);
    await waitFor('the saved offset', () => readConfig().placement.offset === 1160 / 1920, 5000);
    // The window spans the whole edge and stays; the notch moves inside it.
    assert.deepEqual(await geometry(notchId), { x: 0, y: 0, width: 1920, height: 600 });
    // Near the three-quarter mark it snaps onto it.
    assert.equal(await dragAlongTheEdge(1160, 1430), 1440);
    await waitFor('the snapped offset', () => readConfig().placement.offset === 0.75, 5000);
    await screenCapture('notch-dragged');

    await session.switchTo(settingsHandle);
    await session.invoke('set_movable', { movable: false });
    await session.switchTo(notchHandle);
  });

  test('the pointer leaving the watched area brings "pointer-left" to the notch alone', async () => {
    // An area in the click-through part of the window, so the page itself sees no pointer. The
    // notch the drag left open folds first, through its own watch.
    await mouse('mousemove', '200', '350');
    await sleep(300);
    await session.execute('window.__seen.length = 0; return true;');
    const watched = await session.invoke('watch_leave', { area: { x: 100, y: 300, width: 200, height: 100 } });
    assert.equal(watched.ok, true, JSON.stringify(watched));
    await sleep(300);
    // Within the 16 px margin it is still inside.
    await mouse('mousemove', '315', '350');
    await sleep(300);
    assert.deepEqual(await session.execute('return window.__seen.filter((n) => n === "pointer-left");'), []);
    await mouse('mousemove', '700', '350');
    await waitFor('"pointer-left"', () =>
      session.execute('return window.__seen.filter((n) => n === "pointer-left").length === 1;'), 5000);

    // A cancelled watch reports nothing.
    await session.execute('window.__seen.length = 0; return true;');
    await mouse('mousemove', '200', '350');
    assert.equal((await session.invoke('watch_leave', { area: [100, 300, 200, 100] })).ok, true);
    assert.equal((await session.invoke('cancel_leave')).ok, true);
    await mouse('mousemove', '700', '350');
    await sleep(300);
    assert.deepEqual(await session.execute('return window.__seen.filter((n) => n === "pointer-left");'), []);

    // The settings window, open since the drag test, never got one.
    const handles = await session.handles();
    const settingsHandle = handles.find((h) => h !== notchHandle);
    if (settingsHandle) {
      await session.switchTo(settingsHandle);
      const seen = await session.execute('return window.__seen ?? [];');
      await session.switchTo(notchHandle);
      assert.ok(!seen.includes('pointer-left'), JSON.stringify(seen));
    }
  });
});
