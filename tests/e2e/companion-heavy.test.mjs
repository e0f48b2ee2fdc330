// A pack that names its one picture tens of thousands of times, in the companions folder at
// start: the program starts, lists the pack, keeps answering on the session bus while it reads
// it, and its main process peaks no higher than a generous margin over a start with an empty
// library (VmHWM, from /proc).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { Session, programPids, run, sleep, waitFor } from './lib/driver.mjs';
import { writeHeavyPack } from './lib/pack.mjs';

const CONFIG_DIR = path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app');
const LIBRARY = path.join(CONFIG_DIR, 'companions');
// Far above what a start's own noise moves the peak; far below what copies of the pictures took.
const MARGIN_KIB = 64 * 1024;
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

// The custom companions the program lists, once `ready` holds for them.
async function listed(ready) {
  return waitFor('the companion list', async () => {
    const reply = await session.invoke('get_companions');
    return reply.ok && ready(reply.value) ? reply.value : null;
  }, 60000, 250);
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

test('a pack naming its one picture 65,535 times loads with bounded memory and a live main loop', async (t) => {
  rmSync(LIBRARY, { recursive: true, force: true });
  const empty = await start((list) => list.length === 0);

  mkdirSync(LIBRARY, { recursive: true });
  writeHeavyPack(LIBRARY, 'heavy-neutral', 'neutral');
  writeHeavyPack(LIBRARY, 'heavy-active', 'active');
  const heavy = await start((list) => list.length === 2, true);
  assert.ok(heavy.bus.answered > 0, 'the program answered on the session bus at least once');
  assert.deepEqual(heavy.bus.failures, [], 'every call after the first answer was answered');
  const growth = heavy.peak - empty.peak;
  t.diagnostic(`main process peak ${heavy.peak} KiB, empty start ${empty.peak} KiB`);
  assert.ok(growth <= MARGIN_KIB,
    `the main process peaked at ${heavy.peak} KiB, ${growth} KiB over the empty start (${empty.peak} KiB)`);
  const packs = heavy.list.map((entry) => ({
    id: entry.id, loaded: entry.definition !== null, pictures: entry.definition?.pictures?.length,
  }));
  assert.deepEqual(packs, [
    { id: 'custom:heavy-active', loaded: true, pictures: 1 },
    { id: 'custom:heavy-neutral', loaded: true, pictures: 1 },
  ]);
});
