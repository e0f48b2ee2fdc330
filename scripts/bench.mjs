// Benchmark: the program against the bare stack (one transparent web view with an empty page),
// in the same private session and the same run. Prints start-to-page-loaded, idle CPU over a
// window of time and PSS of the whole process tree, with ratios. It measures; it never fails.
// Usage (through scripts/e2e-env): node scripts/bench.mjs <quorvel> <bare_webview>
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import path from 'node:path';

const [program, bare] = process.argv.slice(2);
const IDLE_SECONDS = Number(process.env.BENCH_IDLE_SECONDS ?? 30);
const TICKS = 100; // USER_HZ on Linux
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function children(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {
      // gone
    }
  }
  return out;
}

function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; ++i) all.push(...children(all[i]));
  return all;
}

function cpuTicks(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      sum += Number(f[11]) + Number(f[12]); // utime + stime
    } catch {
      // gone
    }
  }
  return sum;
}

function pssKiB(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (m) sum += Number(m[1]);
    } catch {
      // gone
    }
  }
  return sum;
}

async function measure(name, command, loaded) {
  const started = process.hrtime.bigint();
  const child = spawn(command, [], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', () => {});
  const deadline = Date.now() + 30000;
  while (!loaded(output) && Date.now() < deadline) await sleep(5);
  const startMs = Number(process.hrtime.bigint() - started) / 1e6;
  await sleep(3000); // let start-up work settle before measuring idle
  const pids = tree(child.pid);
  const before = cpuTicks(pids);
  await sleep(IDLE_SECONDS * 1000);
  const after = cpuTicks(tree(child.pid));
  const cpuPercent = ((after - before) / TICKS / IDLE_SECONDS) * 100;
  const pss = pssKiB(tree(child.pid)) / 1024;
  child.kill('SIGTERM');
  await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
  await sleep(500);
  return { name, startMs, cpuPercent, pss };
}

const fmt = (n, d = 1) => n.toFixed(d);
const results = [];
results.push(await measure('bare web view', bare, (o) => o.includes('page loaded')));
if (existsSync(program)) {
  results.push(await measure('quorvel', path.resolve(program), (o) => o.includes('notch page loaded')));
}
console.log(`idle window: ${IDLE_SECONDS} s`);
console.log('what               start to page (ms)   idle CPU (% of a core)   PSS (MiB)');
for (const r of results) {
  console.log(`${r.name.padEnd(18)} ${fmt(r.startMs, 0).padStart(18)}   ${fmt(r.cpuPercent, 2).padStart(22)}   ${fmt(r.pss).padStart(9)}`);
}
if (results.length === 2) {
  const [b, q] = results;
  console.log(`ratio quorvel/bare: start ${fmt(q.startMs / b.startMs, 2)}, ` +
    `idle CPU ${b.cpuPercent > 0 ? fmt(q.cpuPercent / b.cpuPercent, 2) : 'n/a'}, PSS ${fmt(q.pss / b.pss, 2)}`);
}
