// Packs at the format's limits in the companions folder at start: one picture named tens of
// thousands of times; ten packs of 512 distinct pictures in their own colours, folders and zips;
// a pack of tens of thousands of one-picture scenes. For each, the program starts, lists the packs,
// keeps answering on the session bus while it reads them, and its main process peaks no higher
// than a generous margin over a start with an empty library (VmHWM, from /proc). The bench holds
// the figures against their goals. Then both windows follow a library of such packs as it grows,
// a settings page loaded again included, and draw what they list.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { Session, programPids, run, secondLaunch, sleep, waitFor, windowsNamed } from './lib/driver.mjs';
import { LIMIT_PICTURES, writeDistinctPack, writeHeavyPack, writeScenesPack } from './lib/pack.mjs';

const CONFIG_DIR = path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app');
const LIBRARY = path.join(CONFIG_DIR, 'companions');
// Far above what a start's own noise moves the peak; far below what copies of the pictures took.
const MARGIN_KIB = 64 * 1024;
// Ten packs of distinct pictures hold 32 MB of rows as text alone; copies of them took 311 MiB.
const TEN_DISTINCT_MARGIN_KIB = 192 * 1024;
// Each call on the bus must be answered within this; a main loop that stalls fails it.
const CALL_TIMEOUT_S = 10;

let session;

after(async () => {
  await session?.stop();
});

// The peak resident memory of the program's main process, in KiB.
async function mainPeakKiB() {
  const pids = await programPids();
  assert.equal(pids.length, 1, `one program process, found ${pids.length}`);
  const status = readFileSync(`/proc/${pids[0]}/status`, 'utf8');
  return Number(status.match(/^VmHWM:\s+(\d+) kB/m)[1]);
}

// A call the main loop answers: the action list of the program's application object.
async function busCall() {
  try {
    await run('gdbus', ['call', '--session', '--dest', 'dev.quorvel.app', '--object-path',
      '/dev/quorvel/app', '--method', 'org.gtk.Actions.List', '--timeout', String(CALL_TIMEOUT_S)],
    { timeout: (CALL_TIMEOUT_S + 5) * 1000 });
    return null;
  } catch (error) {
    return (error.stderr || error.message).trim();
  }
}

// Calls the program every 200 ms until stopped; once it has answered, every later call must be
// answered too. Returns a stop function giving {answered, failures}.
function watchBus() {
  let stopped = false;
  let answered = 0;
  const failures = [];
  const loop = (async () => {
    while (!stopped) {
      const failure = await busCall();
      if (failure === null) answered += 1;
      else if (answered > 0) failures.push(failure);
      await sleep(200);
    }
  })();
  return async () => {
    stopped = true;
    await loop;
    return { answered, failures: [...failures] };
  };
}

// The custom companions the program lists, in short (id, whether loaded, how many pictures),
// once `ready` holds for them.
async function listed(ready) {
  let last = null;
  return waitFor('the companion list', async () => {
    const list = await session.companions();
    last = list;
    return list !== null && ready(list) ? list : null;
  }, 60000, 250).catch((error) => {
    throw new Error(`${error.message}; last reply: ${JSON.stringify(last)}`);
  });
}

// The peak of a start with what the library holds now, once `ready` holds for the list, what
// the list was, and, when `watched`, what the bus watch saw from the launch until then.
async function start(ready, watched = false) {
  const stopWatch = watched ? watchBus() : async () => null;
  let bus = null;
  try {
    session = await Session.start();
    const list = await listed(ready);
    // The notch page and the list have arrived; what comes later is the idle program.
    await sleep(2000);
    const peak = await mainPeakKiB();
    bus = await stopWatch();
    return { peak, list, bus };
  } finally {
    await stopWatch();
    await session?.stop();
    session = undefined;
  }
}

// Each case fills the library and says how many packs it lists, how many pictures each holds and
// how far the main process may peak over the empty start.
const CASES = [
  {
    name: 'a pack naming its one picture 65,535 times',
    fill: () => {
      writeHeavyPack(LIBRARY, 'heavy-neutral', 'neutral');
      writeHeavyPack(LIBRARY, 'heavy-active', 'active');
    },
    packs: ['custom:heavy-active', 'custom:heavy-neutral'],
    pictures: 1,
    margin: MARGIN_KIB,
  },
  {
    name: 'ten packs of 512 distinct pictures named 65,536 times, folders and zips',
    fill: () => {
      for (let i = 0; i < 10; i++) writeDistinctPack(LIBRARY, `distinct-${i}`, i % 2 === 1);
    },
    packs: Array.from({ length: 10 }, (_, i) => `custom:distinct-${i}${i % 2 === 1 ? '.zip' : ''}`),
    pictures: LIMIT_PICTURES,
    margin: TEN_DISTINCT_MARGIN_KIB,
  },
  {
    name: 'a pack of 65,534 one-picture scenes',
    fill: () => writeScenesPack(LIBRARY, 'scenes', true),
    packs: ['custom:scenes.zip'],
    pictures: LIMIT_PICTURES,
    margin: MARGIN_KIB,
  },
];

test('packs at the format\'s limits load with bounded memory and a live main loop', async (t) => {
  rmSync(LIBRARY, { recursive: true, force: true });
  const empty = await start((list) => list.length === 0);
  t.diagnostic(`empty start: main process peak ${empty.peak} KiB`);

  for (const c of CASES) {
    await t.test(c.name, async (t) => {
      rmSync(LIBRARY, { recursive: true, force: true });
      mkdirSync(LIBRARY, { recursive: true });
      c.fill();
      const heavy = await start((list) => list.length === c.packs.length, true);
      assert.ok(heavy.bus.answered > 0, 'the program answered on the session bus at least once');
      assert.deepEqual(heavy.bus.failures, [], 'every call after the first answer was answered');
      const growth = heavy.peak - empty.peak;
      t.diagnostic(`main process peak ${heavy.peak} KiB, ${growth} KiB over the empty start`);
      assert.ok(growth <= c.margin,
        `the main process peaked at ${heavy.peak} KiB, ${growth} KiB over the empty start ` +
        `(${empty.peak} KiB); at most ${c.margin} KiB over it`);
      assert.deepEqual(heavy.list.map(({ id, loaded, pictures, error }) => ({ id, loaded, pictures, error })),
        c.packs.map((id) => ({ id, loaded: true, pictures: c.pictures, error: null })));
    });
  }
});

test('each window keeps the whole list as packs come, even a page loaded again', async () => {
  rmSync(LIBRARY, { recursive: true, force: true });
  mkdirSync(LIBRARY, { recursive: true });
  // Two packs list as megabytes of text: it reaches the pages element by element.
  writeDistinctPack(LIBRARY, 'distinct-a');
  writeDistinctPack(LIBRARY, 'distinct-b', true);
  const loaded = (ids) => ids.map((id) => ({ id, loaded: true, pictures: LIMIT_PICTURES, error: null }));
  const two = loaded(['custom:distinct-a', 'custom:distinct-b.zip']);
  const three = loaded(['custom:distinct-a', 'custom:distinct-b.zip', 'custom:distinct-c']);
  const holds = (expected) => (list) => isDeepStrictEqual(list, expected);
  try {
    session = await Session.start();
    assert.deepEqual(await listed(holds(two)), two);
    await secondLaunch();
    await session.switchToSettings();
    assert.deepEqual(await listed(holds(two)), two);
    // A page loaded again holds none of what the last one was sent: it must get the list whole.
    await session.cmd('POST', '/refresh', {});
    await waitFor('the settings page loaded again', async () =>
      (await session.execute('return document.readyState;')) === 'complete', 15000);
    assert.deepEqual(await listed(holds(two)), two);
    // A new pack dropped in while the user is in another window; coming back to the settings
    // window reads the folder again. The pages hold the other two and are sent the new one.
    writeDistinctPack(LIBRARY, 'distinct-c');
    const other = spawn('xlogo', ['-name', 'elsewhere', '-title', 'elsewhere'], { stdio: 'ignore' });
    try {
      const [elsewhere] = await waitFor('the other window', async () => {
        const ids = await windowsNamed('elsewhere');
        return ids.length > 0 ? ids : null;
      });
      await run('xdotool', ['windowactivate', '--sync', elsewhere]);
      const [settings] = await windowsNamed('Quorvel settings');
      await run('xdotool', ['windowactivate', '--sync', settings]);
      assert.deepEqual(await listed(holds(three)), three);
    } finally {
      other.kill();
    }
    // The page reads a definition when it first draws it: each custom companion is drawn.
    await session.click('.nav-item[data-page="companions"]');
    const drawn = await waitFor('the three custom companions drawn', async () => {
      const rows = await session.execute(`return [...document.querySelectorAll('.custom-companion')]
        .map((row) => [row.dataset.companionRow, row.querySelector('.companion svg') !== null]);`);
      return rows.length === 3 && rows.every(([, svg]) => svg) ? rows : null;
    }, 30000);
    assert.deepEqual(drawn.map(([id]) => id), three.map(({ id }) => id));
    await session.screenshot('companions-page-heavy');
    await session.switchToWindow('notch');
    assert.deepEqual(await listed(holds(three)), three);
  } finally {
    await session?.stop();
    session = undefined;
  }
});
