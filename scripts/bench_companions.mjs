// Benchmark of companion packs at the format's limits. Three kinds of pack:
// - heavy: one 96 x 64 picture named 65,535 times, by "neutral" in half of the packs and by
//   "active" in the others (where the fallbacks repeat it three times more);
// - distinct: 512 distinct 96 x 64 pictures in their own colours, a colour change at every pixel,
//   named through 128 ranges "0-511"; half of the packs as folders, half as zip files;
// - scenes: the same sheet, every state and mood holding thousands of one-picture scenes.
// Each case starts the program (a build with automation, driven through WebDriver) and compares it
// with a start whose library is empty:
// - in the folder: the packs lie in the companions folder at start;
// - imported: the program starts empty and each pack is imported through the settings window's
//   file dialog, answered as a user would;
// - dropped in: the program starts empty, the packs are copied into the folder and the settings
//   window asks for a reload, as it does when it regains the focus.
// It prints, per case, how much higher the main process and its web processes peaked (VmHWM) than
// in the empty start, how much more the main process still holds at the end (VmRSS), how long the
// list took, and the main loop's longest answer delay: a call on the session bus that the main
// loop answers (the application object's action list) is made every 50 ms from the launch to the
// end; the longest answer from the moment the packs come in counts: the launch for packs in the
// folder (the empty start's figure shows what the start itself takes), the first import or the
// copy for the others.
// It measures; it never fails a build.
// Usage (through scripts/e2e-env, QUORVEL_BIN set to a build with automation and QUORVEL_TOOLS
// to the folder of the test tools):
//   node scripts/bench_companions.mjs
// BENCH_COMPANIONS_KINDS (e.g. "distinct,scenes") measures only those kinds of pack, and
// BENCH_COMPANIONS_MODES (e.g. "import") only those cases ("folder", "import", "drop").
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, cpSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fmt, loadMeter, sleep, tree, waitFor } from './bench_proc.mjs';

let Session, programPids, run, secondLaunch, packs;

const CONFIG_DIR = path.join(process.env.XDG_CONFIG_HOME ?? '/nonexistent', 'dev.quorvel.app');
const LIBRARY = path.join(CONFIG_DIR, 'companions');
const POLL_MS = 50;
const SETTLE_MS = Number(process.env.BENCH_COMPANIONS_SETTLE_MS ?? 3000);
const LIST_TIMEOUT_MS = 120000;
// The goals the figures are held against.
const DELAY_BOUND_MS = 250;
// Per kind of pack: what it is, and the bounds of each process's peak over an empty start, by the
// number of packs.
const KINDS = {
  heavy: {
    what: 'one 96x64 picture named 65,535 times; half of the packs by neutral, half by active',
    bounds: (count) => (count <= 2 ? { main: 64, web: 64 } : { all: 256 }),
  },
  distinct: {
    what: '512 distinct 96x64 pictures in their own colours named 65,536 times; half folders, half zips',
    bounds: () => ({ main: 128, web: 128 }),
  },
  scenes: {
    what: '512 distinct pictures, 14 animations of 4,680 one-picture scenes',
    bounds: () => ({ main: 64 }),
  },
};

const kib = (pid, field) => {
  try {
    const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
};

// The main process's and its web processes' peaks (the web processes summed), in KiB, while
// they live: a process that ended keeps the last figure read.
function peakWatch(main) {
  const peaks = new Map();
  const read = () => {
    for (const pid of tree(main)) peaks.set(pid, Math.max(peaks.get(pid) ?? 0, kib(pid, 'VmHWM')));
  };
  read();
  const timer = setInterval(read, 250);
  return () => {
    clearInterval(timer);
    read();
    let web = 0;
    for (const [pid, peak] of peaks) if (pid !== main) web += peak;
    return { main: peaks.get(main) ?? 0, web };
  };
}

// Calls the main loop over the session bus every POLL_MS, one call at a time, from now until
// stopped, through the test tools' bus_delay (one client for the whole run, so the figure is the
// main loop's and not a client's start). Stopping gives, for the calls that ended at or after
// `from` (performance.now() time) once the program had answered a first time, the longest one
// and how many failed.
function delayWatch() {
  const calls = [];  // [ended at, ms, ok]
  let answered = 0;
  const tool = path.join(process.env.QUORVEL_TOOLS ?? '', 'bus_delay');
  const child = spawn(tool, ['dev.quorvel.app', '/dev/quorvel/app', String(POLL_MS)],
    { stdio: ['pipe', 'pipe', 'ignore'] });
  child.on('error', () => {});
  createInterface({ input: child.stdout }).on('line', (line) => {
    const [kind, ms] = line.split(' ');
    if (kind === 'answer') answered += 1;
    if (answered > 0) calls.push([performance.now(), Number(ms), kind === 'answer']);
  });
  const exited = new Promise((resolve) => child.once('close', resolve));
  return async (from) => {
    child.stdin.end();
    await Promise.race([exited, sleep(5000)]);
    child.kill('SIGKILL');
    const counted = calls.filter(([end]) => end >= from);
    return {
      longest: counted.length > 0 ? Math.max(...counted.map(([, ms]) => ms)) : NaN,
      failed: counted.filter(([, , ok]) => !ok).length,
    };
  };
}

// The list in short, as the current window's page has it; its definitions are left unread, as
// the page leaves those it does not draw.
async function companions(session) {
  return session.companions({ light: true });
}

// Waits until the program lists `count` custom companions, each loaded or refused.
async function listedAll(session, count) {
  return waitFor(`${count} companions listed`, async () => {
    const list = await companions(session);
    return list !== null && list.length === count ? list : null;
  }, LIST_TIMEOUT_MS);
}

async function switchTo(session, label) {
  for (const handle of await session.handles()) {
    await session.switchTo(handle);
    if (await session.execute('return document.documentElement.dataset.window;') === label) return true;
  }
  return false;
}

// The settings window, opened as a second launch opens it.
async function openSettings(session) {
  await secondLaunch();
  await waitFor('the settings window', () => switchTo(session, 'settings'), 30000);
}

// Imports the pack at `file` through the settings window's dialog, typed in as a user would.
async function importPack(session, file) {
  const reply = session.invoke('import_companion');
  const dialog = await waitFor('the dialog "Add a companion"', async () => {
    const { stdout } = await run('xdotool', ['search', '--name', '^Add a companion']);
    return stdout.trim().split('\n').filter(Boolean)[0] ?? null;
  }, 30000);
  await run('xdotool', ['windowactivate', '--sync', dialog]).catch(() => {});
  await sleep(400);
  await run('xdotool', ['key', 'ctrl+l']);
  await sleep(300);
  await run('xdotool', ['type', '--delay', '5', file]);
  await sleep(300);
  await run('xdotool', ['key', 'Return']);
  const answer = await reply;
  if (!answer.ok) throw new Error(`import of ${file}: ${answer.error}`);
}

// Packs of `kind`, `count` in all, in `folder`; the files the import dialog is given (a zip, or a
// folder's companion.json) and the folder entries to copy for a drop.
function writePacks(kind, folder, count) {
  const written = [];
  for (let i = 0; i < count; i++) {
    const n = Math.floor(i / 2) + 1;
    if (kind === 'heavy') {
      const bulk = i % 2 === 0 ? 'neutral' : 'active';
      written.push(packs.writeHeavyPack(folder, `heavy-${bulk}-${n}`, bulk));
    } else {
      const write = kind === 'distinct' ? packs.writeDistinctPack : packs.writeScenesPack;
      written.push(write(folder, `${kind}-${i % 2 === 0 ? 'folder' : 'zip'}-${n}`, i % 2 === 1));
    }
  }
  return written.map((entry) => ({
    entry,
    file: entry.endsWith('.zip') ? entry : path.join(entry, 'companion.json'),
  }));
}

// One start of the program: `mode` is "empty", "folder", "import" or "drop", with `count` packs
// of `kind`; `settings` opens the settings window (always open for "import" and "drop").
async function measure(kind, mode, count, settings = mode === 'import' || mode === 'drop') {
  rmSync(LIBRARY, { recursive: true, force: true });
  const outside = mkdtempSync(path.join(tmpdir(), 'heavy-packs-'));
  const files = writePacks(kind, mode === 'folder' ? LIBRARY : outside, mode === 'empty' ? 0 : count);
  const delays = delayWatch();
  const launched = performance.now();
  let begun = launched;
  let session;
  let peaks;
  const result = { kind, mode, count, settings };
  let main;
  try {
    session = await Session.start();
    [main] = await programPids();
    peaks = peakWatch(main);
    if (settings) {
      await openSettings(session);
      await listedAll(session, mode === 'folder' ? count : 0);
    }
    if (mode === 'import' || mode === 'drop') {
      begun = performance.now();
      if (mode === 'import') {
        for (const { file } of files) await importPack(session, file);
      } else {
        mkdirSync(LIBRARY, { recursive: true });
        for (const { entry } of files) {
          cpSync(entry, path.join(LIBRARY, path.basename(entry)), { recursive: true });
        }
        const reply = await session.invoke('reload_companions');
        if (!reply.ok) throw new Error(`reload_companions: ${reply.error}`);
      }
    }
    const list = await listedAll(session, mode === 'empty' ? 0 : count);
    result.listMs = performance.now() - begun;
    result.loaded = list.filter((entry) => entry.loaded).length;
    result.refused = list.filter((entry) => entry.error !== null).map((entry) => entry.error);
    await sleep(SETTLE_MS);
    result.held = kib(main, 'VmRSS');
  } finally {
    Object.assign(result, await delays(begun));
    if (peaks) Object.assign(result, peaks());
    await session?.stop();
    rmSync(outside, { recursive: true, force: true });
  }
  return result;
}

const mib = (k) => k / 1024;

async function main() {
  if (!process.env.QUORVEL_BIN || !process.env.QUORVEL_TOOLS) {
    console.log('companion packs: QUORVEL_BIN or QUORVEL_TOOLS is not set; nothing measured');
    return;
  }
  ({ Session, programPids, run, secondLaunch } = await import('../tests/e2e/lib/driver.mjs'));
  packs = await import('../tests/e2e/lib/pack.mjs');
  const meter = loadMeter();
  const chosen = (process.env.BENCH_COMPANIONS_KINDS ?? Object.keys(KINDS).join(','))
    .split(',').map((k) => k.trim()).filter((k) => KINDS[k]);
  const perKind = {
    heavy: [['folder', 2], ['import', 2], ['drop', 2], ['folder', 10], ['import', 10], ['drop', 10]],
    distinct: [['folder', 1], ['folder', 10], ['import', 10], ['drop', 10]],
    scenes: [['folder', 1], ['import', 1]],
  };
  const modes = (process.env.BENCH_COMPANIONS_MODES ?? 'folder,import,drop').split(',').map((m) => m.trim());
  const cases = [['empty', 'empty', 0, false], ['empty', 'empty', 0, true]];
  for (const kind of chosen) {
    for (const [mode, count] of perKind[kind]) if (modes.includes(mode)) cases.push([kind, mode, count]);
  }
  const results = [];
  for (const [kind, mode, count, settings] of cases) {
    try {
      results.push(await measure(kind, mode, count, settings));
    } catch (error) {
      console.log(`companion packs, ${kind} ${mode} ${count}: not measured (${error.message})`);
    }
  }
  // Each case is compared with the empty start that has the same windows open.
  const baseline = (settings) => results.find((r) => r.mode === 'empty' && r.settings === settings);
  const empty = baseline(false);
  if (!empty || !baseline(true)) {
    console.log('companion packs: an empty start was not measured; no comparison');
    return;
  }
  const label = { folder: 'in the folder at start', import: 'imported', drop: 'dropped in + reload' };
  console.log(`companion packs at the format's limits; empty start: main ${fmt(mib(empty.main))} MiB, ` +
    `web ${fmt(mib(empty.web))} MiB peak, longest bus answer ${fmt(empty.longest, 0)} ms; with the ` +
    `settings window: web ${fmt(mib(baseline(true).web))} MiB, longest ${fmt(baseline(true).longest, 0)} ms`);
  for (const kind of chosen) {
    console.log(`${kind}: ${KINDS[kind].what}`);
    console.log(`${'case'.padEnd(32)}${'main +MiB'.padStart(11)}${'web +MiB'.padStart(10)}` +
      `${'all +MiB'.padStart(10)}${'held +MiB'.padStart(11)}${'list ms'.padStart(9)}` +
      `${'longest ms'.padStart(12)}  goals`);
    for (const r of results) {
      if (r.kind !== kind) continue;
      const base = baseline(r.settings);
      const main = mib(r.main - base.main);
      const web = mib(r.web - base.web);
      const all = main + web;
      const bounds = KINDS[kind].bounds(r.count);
      const goals = [];
      for (const [what, figure] of [['main', main], ['web', web], ['all', all]]) {
        if (bounds[what] !== undefined) {
          goals.push(`${what} <= ${bounds[what]} MiB ${figure <= bounds[what] ? 'met' : 'not met'}`);
        }
      }
      goals.push(`answers <= ${DELAY_BOUND_MS} ms ${r.longest <= DELAY_BOUND_MS && r.failed === 0 ? 'met' : 'not met'}`);
      const name = `${r.count} pack${r.count === 1 ? '' : 's'} ${label[r.mode]}`;
      console.log(`${name.padEnd(32)}${fmt(main).padStart(11)}${fmt(web).padStart(10)}${fmt(all).padStart(10)}` +
        `${fmt(mib((r.held ?? NaN) - (base.held ?? NaN))).padStart(11)}` +
        `${fmt(r.listMs, 0).padStart(9)}${fmt(r.longest, 0).padStart(12)}  ${goals.join('; ')}` +
        `${r.loaded === r.count ? '' : `; loaded ${r.loaded} of ${r.count} (${r.refused.join(' / ')})`}` +
        `${r.failed ? `; ${r.failed} bus calls failed` : ''}`);
    }
  }
  console.log(meter().text);
}

main().catch((error) => {
  console.log(`companion packs: not measured (${error.message})`);
}).finally(() => process.exit(0));
