// Benchmark of what drawing the notch costs, and of the memory it gives back.
// 1. A companion playing in the folded notch against the same kind of sprite in a bare web view
//    of the notch window's size and of the folded notch's size (200x60), and drawn natively with
//    cairo (the limit): runs interleaved, medians; for each the CPU of the process tree and of
//    the X server (which copies and blends what the tree draws), the frames and the pixels drawn
//    per second as the X server sees them, and the machine's load.
// 2. Anonymous memory of the program's tree before, during and after ten opens and closes of the
//    notch by the pointer, and eight Claude Code sessions posting hooks and ending.
// It prints figures and ratios; it never fails a build.
// Usage (through scripts/e2e-env):
//   node scripts/bench_drawing.mjs <quorvel> <bare_webview> <native_sprite> <frame_count>
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import http from 'node:http';
import { createServer } from 'node:net';
import { loadavg } from 'node:os';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { cpuTicks, fmt, median, run, sleep, tree } from './bench_proc.mjs';

const [program, bare, native, frameCount] = process.argv.slice(2).map((p) => path.resolve(p));
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const SECONDS = Number(process.env.BENCH_DRAWING_SECONDS ?? 30);
const SETTLE_SECONDS = Number(process.env.BENCH_SETTLE_SECONDS ?? 8);
const CYCLES = Number(process.env.BENCH_OPEN_CYCLES ?? 10);
const SESSIONS = 8;
const TICKS = 100; // USER_HZ on Linux
const XVFB = Number(process.env.QUORVEL_E2E_XVFB_PID ?? 0);
const CONFIG_DIR = path.join(process.env.XDG_CONFIG_HOME ?? '/nonexistent', 'dev.quorvel.app');
function anonMiB(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Anonymous:\s+(\d+) kB/m);
      if (m) sum += Number(m[1]);
    } catch {
      // gone
    }
  }
  return sum / 1024;
}

// The same, per kind of process (the program, its web processes, its network process), so that a
// growth can be told apart.
function anonByKind(pids) {
  const kinds = new Map();
  for (const pid of pids) {
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const kind = /WebProc/.test(comm) ? 'web' : /Network/.test(comm) ? 'network' : pid === pids[0] ? 'program' : comm;
      kinds.set(kind, (kinds.get(kind) ?? 0) + anonMiB([pid]));
    } catch {
      // gone
    }
  }
  return [...kinds].map(([kind, mib]) => `${kind} ${fmt(mib, 0)}`).join(', ');
}

// The lines of a stream: waits for the nth (from 0) that starts with a prefix.
function lines(stream) {
  const seen = [];
  createInterface({ input: stream }).on('line', (line) => seen.push(line));
  return async (prefix, nth, timeoutMs = 30000) => {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      const found = seen.filter((l) => l.startsWith(prefix))[nth];
      if (found) return found;
      await sleep(50);
    }
    return null;
  };
}

// A child, its frame counter, and its window.
async function start(command, args) {
  const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'ignore'] });
  const counter = spawn(frameCount, [String(child.pid)], { stdio: ['pipe', 'pipe', 'ignore'] });
  const next = lines(counter.stdout);
  const windowLine = await next('window', 0, 60000);
  let reports = 0;
  const frames = async () => {
    counter.stdin.write('\n');
    const line = await next('frames', reports, 10000);
    reports += 1;
    const f = line ? line.split(' ') : [];
    return { frames: Number(f[1]), pixels: Number(f[3]) };
  };
  const stop = async () => {
    counter.stdin.end();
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
  };
  if (!windowLine) {
    await stop();
    return null;
  }
  const [, id, size] = windowLine.split(' ');
  const [width, height] = size.split('x').map(Number);
  return { child, id, width, height, frames, stop };
}

async function drawingFigures(started) {
  const { child, frames } = started;
  await sleep(SETTLE_SECONDS * 1000);
  const load0 = loadavg()[0];
  const pids = tree(child.pid);
  const t0 = cpuTicks(pids);
  const x0 = XVFB ? cpuTicks([XVFB]) : NaN;
  await frames();
  await sleep(SECONDS * 1000);
  const drawn = await frames();
  return {
    tree: ((cpuTicks(tree(child.pid)) - t0) / TICKS / SECONDS) * 100,
    x: XVFB ? ((cpuTicks([XVFB]) - x0) / TICKS / SECONDS) * 100 : NaN,
    fps: drawn.frames / SECONDS,
    pixels: drawn.pixels / SECONDS / 1e6,
    anon: anonMiB(tree(child.pid)),
    load: (load0 + loadavg()[0]) / 2,
  };
}

// A sprite like a companion's: a 24x24 strip of eight pictures, changing picture `rate` times a
// second, in a black 300x36 box at the top centre of the window (at its left edge in a window
// narrower than the box, so that the sprite is still in view).
const spritePage = (rate) => `<!doctype html><html><body style="margin:0">
<div style="position:absolute;left:max(0px, calc(50% - 150px));top:0;width:300px;height:36px;
  background:#000;border-radius:0 0 12px 12px">
<div style="position:absolute;left:8px;top:6px;width:24px;height:24px;
  background:url('data:image/svg+xml;utf8,${encodeURIComponent(
    `<svg xmlns="http://www.w3.org/2000/svg" width="192" height="24">${
      Array.from({ length: 8 }, (_, i) => `<circle cx="${i * 24 + 12}" cy="12" r="${
        6 + Math.min(i, 8 - i) * 1.5}" fill="#ffa800"/>`).join('')}</svg>`)}');
  animation:play ${8 / rate}s steps(8) infinite"></div></div>
<style>@keyframes play { from { background-position: 0 0 } to { background-position: -192px 0 } }
</style></body></html>`;

function writeConfig(extra = {}) {
  mkdirSync(CONFIG_DIR, { recursive: true });
  writeFileSync(path.join(CONFIG_DIR, 'config.json'), JSON.stringify({
    schemaVersion: 2,
    soundEnabled: false,
    modules: {
      clock: { enabled: false },
      media: { enabled: false },
      companion: { enabled: true, companion: 'bloop' },
      ...extra,
    },
  }));
}

async function companionBench() {
  writeConfig();
  const page = path.join(process.env.QUORVEL_E2E_ROOT ?? '/tmp', 'sprite.html');
  // The sprites change picture as often as the program drew frames in its first run (it runs
  // first in each round), so that each draws about as many frames a second as the program.
  let rate = 8;
  let measuredFps = NaN;
  writeFileSync(page, spritePage(rate));
  const probe = await start(program, []);
  if (!probe) {
    console.log('drawing: the notch window did not appear; nothing measured');
    return;
  }
  const { width, height } = probe;
  await probe.stop();
  const variants = [
    ['quorvel, companion playing', program, () => []],
    [`bare view ${width}x${height}, sprite`, bare, () => [String(width), String(height), page]],
    ['bare view 200x60, sprite', bare, () => ['200', '60', page]],
    [`native cairo ${width}x${height}, sprite`, native, () => [String(width), String(height), String(rate)]],
  ];
  const results = new Map(variants.map(([name]) => [name, []]));
  for (let i = 0; i < RUNS; ++i) {
    for (const [name, command, args] of variants) {
      const started = await start(command, args());
      if (!started) continue;
      try {
        const figures = await drawingFigures(started);
        results.get(name).push(figures);
        if (command === program && Number.isNaN(measuredFps)) {
          measuredFps = figures.fps;
          rate = Math.max(1, Math.round(figures.fps)); // native_sprite takes whole pictures/s
          writeFileSync(page, spritePage(rate));
        }
      } finally {
        await started.stop();
      }
    }
  }
  console.log(`companion playing in the folded notch: ${RUNS} interleaved runs of ${SECONDS} s, ` +
    'medians; CPU in % of one core');
  console.log(`the sprites change picture ${rate} times a second (the program's first run drew ` +
    `${fmt(measuredFps)} frames/s)`);
  console.log(`${''.padEnd(36)}${'tree'.padStart(7)}${'X'.padStart(6)}${'both'.padStart(7)}` +
    `${'frames/s'.padStart(10)}${'Mpx/s'.padStart(8)}${'anon MiB'.padStart(10)}` +
    `${'load'.padStart(6)}`);
  const both = new Map();
  for (const [name, list] of results) {
    const pick = (k) => median(list.map((r) => r[k]));
    both.set(name, median(list.map((r) => r.tree + (Number.isFinite(r.x) ? r.x : 0))));
    console.log(`${name.padEnd(36)}${fmt(pick('tree')).padStart(7)}${fmt(pick('x')).padStart(6)}` +
      `${fmt(both.get(name)).padStart(7)}${fmt(pick('fps')).padStart(10)}` +
      `${fmt(pick('pixels'), 2).padStart(8)}${fmt(pick('anon'), 0).padStart(10)}` +
      `${fmt(pick('load')).padStart(6)}`);
  }
  const [q, same, small, cairo] = [...both.values()];
  console.log(`ratio, tree and X server: quorvel / bare ${width}x${height} ${fmt(q / same, 2)}, ` +
    `quorvel / bare 200x60 ${fmt(q / small, 2)} (goal at most 1.5), ` +
    `quorvel / native cairo ${fmt(q / cairo, 1)}`);
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function post(port, token, body) {
  return new Promise((resolve) => {
    const data = JSON.stringify(body);
    const req = http.request({
      host: '127.0.0.1', port, path: '/quorvel/hook', method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        'Content-Length': Buffer.byteLength(data),
        Authorization: `Bearer ${token}`,
      },
    }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', () => resolve(0));
    req.end(data);
  });
}

// The pointer onto the folded notch from below (as a user reaches the top of the screen), and
// off it again.
async function openAndClose(started) {
  const info = await run('xdotool', ['getwindowgeometry', started.id]);
  const at = /Position: (-?\d+),(-?\d+)/.exec(info);
  const x = (at ? Number(at[1]) : 0) + Math.round(started.width / 2);
  const y = at ? Number(at[2]) : 0;
  await run('xdotool', ['mousemove', String(x), String(y + 300)]);
  await sleep(150);
  await run('xdotool', ['mousemove', String(x), String(y + 10)]);
  await sleep(1500);
  await run('xdotool', ['mousemove', '1900', '1060']);
  await sleep(2000);
}

async function memoryBench() {
  const port = await freePort();
  writeConfig({ 'claude-code': { enabled: true, serverPort: port } });
  const started = await start(program, []);
  if (!started) {
    console.log('memory: the notch window did not appear; nothing measured');
    return;
  }
  try {
    await sleep(SETTLE_SECONDS * 1000);
    const pids = () => tree(started.child.pid);
    const before = anonMiB(pids());
    const beforeKinds = anonByKind(pids());
    const load = loadavg()[0];
    const cycles = [];
    for (let i = 0; i < CYCLES; ++i) {
      await openAndClose(started);
      cycles.push(anonMiB(pids()));
    }
    await sleep(5000);
    const afterCycles = anonMiB(pids());
    console.log(`anonymous memory across ${CYCLES} opens and closes of the notch (load ` +
      `${fmt(load)}): ${fmt(before)} MiB before, after each ${cycles.map((m) => fmt(m, 0)).join(' ')}, ` +
      `${fmt(afterCycles)} MiB settled (${fmt(((afterCycles - before) / before) * 100)} %; goal within 5 %); ` +
      `by process ${beforeKinds} before, ${anonByKind(pids())} after`);

    let token = null;
    for (let i = 0; i < 100 && token === null; ++i) {
      try {
        token = readFileSync(path.join(CONFIG_DIR, 'hook-token'), 'utf8');
      } catch {
        await sleep(100);
      }
    }
    if (token === null) {
      console.log('memory across sessions: no hook token; not measured');
      return;
    }
    const ids = Array.from({ length: SESSIONS }, (_, s) => `bench-memory-${s}`);
    const beforeSessions = anonMiB(pids());
    const beforeSessionKinds = anonByKind(pids());
    for (const id of ids) {
      await post(port, token, { session_id: id, hook_event_name: 'UserPromptSubmit', cwd: `/home/bench/${id}` });
    }
    for (let n = 1; n <= 20; ++n) {
      for (const id of ids) {
        await post(port, token, { session_id: id, hook_event_name: 'PreToolUse', tool_name: `Bash #${n}` });
      }
    }
    await sleep(3000);
    const folded = anonMiB(pids());
    const info = await run('xdotool', ['getwindowgeometry', started.id]);
    const at = /Position: (-?\d+),(-?\d+)/.exec(info);
    const x = (at ? Number(at[1]) : 0) + Math.round(started.width / 2);
    const y = at ? Number(at[2]) : 0;
    await run('xdotool', ['mousemove', String(x), String(y + 300)]);
    await sleep(150);
    await run('xdotool', ['mousemove', String(x), String(y + 10)]);
    await sleep(2000);
    const open = anonMiB(pids());
    await run('xdotool', ['mousemove', '1900', '1060']);
    await sleep(2000);
    for (const id of ids) await post(port, token, { session_id: id, hook_event_name: 'SessionEnd' });
    await sleep(5000);
    const ended = anonMiB(pids());
    console.log(`anonymous memory with ${SESSIONS} Claude Code sessions (load ${fmt(loadavg()[0])}): ` +
      `${fmt(beforeSessions)} MiB before, ${fmt(folded)} with them folded, ${fmt(open)} open, ` +
      `${fmt(ended)} after they ended (${fmt(((ended - beforeSessions) / beforeSessions) * 100)} %; ` +
      `goal within 5 %); by process ${beforeSessionKinds} before, ${anonByKind(pids())} after`);
  } finally {
    await started.stop();
  }
}

async function main() {
  if (![program, bare, native, frameCount].every((p) => p && existsSync(p))) {
    console.log('drawing: a binary is missing; nothing measured');
    return;
  }
  if (!XVFB) console.log('drawing: the X server is not known (run through scripts/e2e-env)');
  // BENCH_DRAWING_PARTS=memory (or companion) runs one half only.
  const parts = (process.env.BENCH_DRAWING_PARTS ?? 'companion,memory').split(',');
  if (parts.includes('companion')) await companionBench();
  if (parts.includes('memory')) await memoryBench();
}

main().catch((error) => {
  console.log(`drawing: not measured (${error.message})`);
});
