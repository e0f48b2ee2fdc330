// Benchmark: the program against the bare stack (an empty page in one transparent, undecorated
// web view of exactly the notch window's size and visual), in the same private session. The two
// are run interleaved (bare, program, bare, program, ...) so that the machine's load falls on
// both alike, and the bench prints medians and ratios of: start to first drawn frame, idle CPU,
// PSS and anonymous memory of the process tree, frames drawn per minute idle and wake-ups per
// second idle, the X server's CPU meanwhile and the machine's load; then the program's idle figures again after its settings window was opened once
// and closed.
// It measures; it never fails a build.
// Usage (through scripts/e2e-env): node scripts/bench.mjs <quorvel> <bare_webview> <frame_count>
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { cpuTicks, fmt, median, run, sleep, tree } from './bench_proc.mjs';

const [programArg, bareArg, frameCountArg] = process.argv.slice(2);
const program = path.resolve(programArg);
const bare = path.resolve(bareArg);
const frameCount = path.resolve(frameCountArg);
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const IDLE_SECONDS = Number(process.env.BENCH_IDLE_SECONDS ?? 60);
const SETTLE_SECONDS = Number(process.env.BENCH_SETTLE_SECONDS ?? 5);
const TICKS = 100; // USER_HZ on Linux
// The X server copies and blends what both draw: its CPU is counted beside theirs.
const XVFB = Number(process.env.QUORVEL_E2E_XVFB_PID ?? 0);
// Wake-ups of every thread, by thread: a thread that sleeps and is woken has switched out
// voluntarily once. Switches forced by other processes' load are left out; threads that end
// between two readings drop out of the difference.
function switches(pids) {
  const byThread = new Map();
  for (const pid of pids) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tasks) {
      try {
        const status = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
        let sum = 0;
        for (const m of status.matchAll(/^voluntary_ctxt_switches:\s+(\d+)/gm)) {
          sum += Number(m[1]);
        }
        byThread.set(tid, sum);
      } catch {
        // gone
      }
    }
  }
  return byThread;
}

function switchesSince(before, after) {
  let sum = 0;
  for (const [tid, count] of after) sum += count - (before.get(tid) ?? 0);
  return sum;
}

function memoryKiB(pids, field) {
  const pattern = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm');
  let sum = 0;
  for (const pid of pids) {
    try {
      const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(pattern);
      if (m) sum += Number(m[1]);
    } catch {
      // gone
    }
  }
  return sum;
}

// PSS splits each shared library page among all the processes mapping it, on the whole
// machine: other programs' web views running meanwhile lower it, and none lower it for the
// next run. Anonymous memory (heaps, JavaScript, drawing buffers) is the tree's own.
const pssKiB = (pids) => memoryKiB(pids, 'Pss');
const anonKiB = (pids) => memoryKiB(pids, 'Anonymous');

// Lines of a child's output, awaited by prefix.
function lines(stream) {
  const seen = [];
  const waiters = [];
  createInterface({ input: stream }).on('line', (line) => {
    seen.push(line);
    for (const w of [...waiters]) {
      if (line.startsWith(w.prefix)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(line);
      }
    }
  });
  return {
    next(prefix, timeoutMs = 30000, fromIndex = 0) {
      const found = seen.slice(fromIndex).find((l) => l.startsWith(prefix));
      if (found) return Promise.resolve(found);
      return new Promise((resolve) => {
        const w = { prefix, resolve };
        waiters.push(w);
        setTimeout(() => {
          const i = waiters.indexOf(w);
          if (i >= 0) waiters.splice(i, 1);
          resolve(null);
        }, timeoutMs);
      });
    },
    get length() { return seen.length; },
  };
}

async function idleFigures(pid, counter) {
  const pids = tree(pid);
  const ticks0 = cpuTicks(pids);
  const x0 = XVFB ? cpuTicks([XVFB]) : NaN;
  const switches0 = switches(pids);
  let mark = counter.out.length;
  counter.proc.stdin.write('\n'); // frames so far are start-up's
  await counter.out.next('frames', 5000, mark);
  await sleep(IDLE_SECONDS * 1000);
  const now = tree(pid);
  const ticks = cpuTicks(now) - ticks0;
  const xTicks = XVFB ? cpuTicks([XVFB]) - x0 : NaN;
  const wakeups = switchesSince(switches0, switches(now));
  mark = counter.out.length;
  counter.proc.stdin.write('\n');
  const framesLine = await counter.out.next('frames', 5000, mark);
  const frames = framesLine ? Number(framesLine.split(' ')[1]) : NaN;
  return {
    cpuPercent: (ticks / TICKS / IDLE_SECONDS) * 100,
    xPercent: (xTicks / TICKS / IDLE_SECONDS) * 100,
    load: loadavg()[0],
    framesPerMinute: (frames / IDLE_SECONDS) * 60,
    wakeupsPerSecond: wakeups / IDLE_SECONDS,
    pss: pssKiB(now) / 1024,
    anon: anonKiB(now) / 1024,
  };
}

async function windowsNamed(title) {
  const out = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
  return out.split('\n').filter(Boolean);
}

async function stop(child) {
  child.kill('SIGTERM');
  const ended = await Promise.race([
    new Promise((r) => (child.exitCode !== null ? r(true) : child.once('exit', () => r(true)))),
    sleep(10000).then(() => false),
  ]);
  if (!ended) {
    for (const pid of tree(child.pid).reverse()) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    }
  }
  await sleep(1000);
}

async function measure(kind, size, withSettings) {
  const args = kind === 'bare' ? [String(size.width), String(size.height)] : [];
  const child = spawn(kind === 'bare' ? bare : program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderr.resume();
  const out = lines(child.stdout);
  const proc = spawn(frameCount, [String(child.pid)], { stdio: ['pipe', 'pipe', 'ignore'] });
  const counter = { proc, out: lines(proc.stdout) };
  const result = { kind };
  try {
    const windowLine = await counter.out.next('window');
    const first = await counter.out.next('first-frame');
    await out.next(kind === 'bare' ? 'page loaded' : 'notch page loaded');
    if (!windowLine || !first) return null;
    const [, , geometry, , depth] = windowLine.split(' ');
    const [width, height] = geometry.split('x').map(Number);
    result.window = { width, height, depth: Number(depth) };
    // Counted from the frame counter's start, which follows the child's by a moment.
    result.startMs = Number(first.split(' ')[1]);
    await sleep(SETTLE_SECONDS * 1000);
    Object.assign(result, await idleFigures(child.pid, counter));
    if (withSettings) {
      // A second launch opens the settings window; the window manager closes it as a user would.
      await new Promise((r) => spawn(program, [], { stdio: 'ignore' }).on('exit', r));
      const deadline = Date.now() + 20000;
      while ((await windowsNamed('Quorvel settings')).length === 0 && Date.now() < deadline) {
        await sleep(100);
      }
      result.settingsOpened = (await windowsNamed('Quorvel settings')).length > 0;
      result.settingsOpenPss = pssKiB(tree(child.pid)) / 1024;
      result.settingsOpenAnon = anonKiB(tree(child.pid)) / 1024;
      await sleep(3000);
      await run('wmctrl', ['-c', 'Quorvel settings']);
      while ((await windowsNamed('Quorvel settings')).length > 0 && Date.now() < deadline + 10000) {
        await sleep(100);
      }
      await sleep(SETTLE_SECONDS * 1000);
      result.afterSettings = await idleFigures(child.pid, counter);
    }
  } finally {
    proc.stdin.end();
    await stop(child);
  }
  return result;
}

const ratio = (a, b) => (b > 0 ? fmt(a / b, 2) : 'n/a');

async function main() {
  if (!existsSync(program) || !existsSync(bare) || !existsSync(frameCount)) {
    console.log('bench: a binary is missing; nothing measured');
    return;
  }
  // The notch window's size, from a first start of the program (which also warms the caches).
  const probe = await measure('program', null, false).catch(() => null);
  if (!probe?.window) {
    console.log('bench: the notch window did not appear; nothing measured');
    return;
  }
  const size = probe.window;
  console.log(`notch window ${size.width}x${size.height}, depth ${size.depth}; ` +
    `${RUNS} interleaved runs each, idle window ${IDLE_SECONDS} s`);
  const results = { bare: [], program: [] };
  for (let i = 0; i < RUNS; ++i) {
    for (const kind of ['bare', 'program']) {
      const r = await measure(kind, size, kind === 'program');
      if (r) results[kind].push(r);
      if (r?.window && kind === 'bare' &&
          (r.window.width !== size.width || r.window.height !== size.height ||
           r.window.depth !== size.depth)) {
        console.log(`bench: the bare window came out ${r.window.width}x${r.window.height} ` +
          `depth ${r.window.depth}`);
      }
    }
  }
  const rows = [
    ['start to first frame (ms)', (r) => r.startMs, 0],
    ['idle CPU (% of a core)', (r) => r.cpuPercent, 2],
    ['X server CPU idle (%)', (r) => r.xPercent, 2],
    ['machine load (1 min)', (r) => r.load, 1],
    ['PSS (MiB)', (r) => r.pss, 1],
    ['anonymous memory (MiB)', (r) => r.anon, 1],
    ['frames per minute idle', (r) => r.framesPerMinute, 1],
    ['wake-ups per second idle', (r) => r.wakeupsPerSecond, 1],
  ];
  console.log(`${'median of each'.padEnd(28)}${'bare'.padStart(10)}${'quorvel'.padStart(10)}` +
    `${'ratio'.padStart(8)}${'after settings'.padStart(16)}`);
  for (const [label, pick, digits] of rows) {
    const b = median(results.bare.map(pick));
    const q = median(results.program.map(pick));
    const after = label.startsWith('start') ? NaN
      : median(results.program.map((r) => (r.afterSettings ? pick(r.afterSettings) : NaN)));
    console.log(`${label.padEnd(28)}${fmt(b, digits).padStart(10)}${fmt(q, digits).padStart(10)}` +
      `${ratio(q, b).padStart(8)}${fmt(after, digits).padStart(16)}`);
  }
  const opened = results.program.filter((r) => r.settingsOpened).length;
  console.log(`settings window opened in ${opened} of ${results.program.length} runs`);
  for (const [label, key, openKey] of [['PSS', 'pss', 'settingsOpenPss'],
    ['anonymous memory', 'anon', 'settingsOpenAnon']]) {
    const open = median(results.program.map((r) => r[openKey]));
    const before = median(results.program.map((r) => r[key]));
    const after = median(results.program.map((r) => r.afterSettings?.[key]));
    console.log(`${label}: ${fmt(before)} MiB before opening it, ${fmt(open)} MiB with it open, ` +
      `${fmt(after)} MiB after closing it (${fmt(((after - before) / before) * 100)} %)`);
  }
}

main().catch((error) => {
  console.log(`bench: not measured (${error.message})`);
});
