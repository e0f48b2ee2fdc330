// What the benches read of processes and of the machine, and print, shared by the benches.
import { execFile } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { cpus } from 'node:os';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The program has its web processes paint on the CPU where GL is software (no GPU render node),
// unless the user chose. The bare views the benches compare it with get the same, so that both
// sides paint the same way: set here, it reaches every process a bench starts.
if (process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING === undefined) {
  let gpu = false;
  try {
    gpu = readdirSync('/dev/dri').some((name) => name.startsWith('renderD'));
  } catch {
    // no GPU at all
  }
  if (!gpu) process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = '1';
}

// A command's output, or '' when it fails: a bench prints what it can and goes on.
export const run = (cmd, args) => new Promise((resolve) => {
  execFile(cmd, args, (error, stdout) => resolve(error ? '' : stdout));
});

// The process and all its descendants, parents first.
export function tree(root) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone
    }
  }
  const all = [root];
  for (let i = 0; i < all.length; ++i) {
    for (const [pid, ppid] of parents) if (ppid === all[i]) all.push(pid);
  }
  return all;
}

// CPU time of the processes, in clock ticks (utime + stime).
export function cpuTicks(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      sum += Number(f[11]) + Number(f[12]);
    } catch {
      // gone
    }
  }
  return sum;
}

export const median = (values) => {
  const v = values.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (v.length === 0) return NaN;
  const mid = Math.floor(v.length / 2);
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
};

export const fmt = (n, d = 1) => (Number.isFinite(n) ? n.toFixed(d) : 'n/a');

// Polls `fn` until it gives something truthy, each call and the whole wait bounded by `ms`; fails
// naming what it waited for and what it saw last.
export async function waitFor(what, fn, ms = 15000) {
  const end = Date.now() + ms;
  let last = 'nothing';
  for (;;) {
    let timer;
    const expired = new Promise((resolve) => {
      timer = setTimeout(resolve, Math.max(end - Date.now(), 1), null);
    });
    try {
      const value = await Promise.race([Promise.resolve().then(fn), expired]);
      if (value) return value;
      last = JSON.stringify(value);
    } catch (error) {
      last = `error: ${error.message}`;
    } finally {
      clearTimeout(timer);
    }
    if (Date.now() >= end) throw new Error(`timed out after ${ms} ms waiting for ${what} (last seen: ${last})`);
    await sleep(100);
  }
}

// A child and its descendants ended: SIGTERM, then SIGKILL to whatever of its tree is left after
// `ms`. Only the processes of this child's tree are signalled.
export async function stopTree(child, ms = 10000) {
  const pids = tree(child.pid);
  const exited = () => child.exitCode !== null || child.signalCode !== null;
  if (!exited()) {
    child.kill('SIGTERM');
    await Promise.race([new Promise((r) => child.once('exit', r)), sleep(ms)]);
  }
  for (const pid of [...new Set([...pids, ...tree(child.pid)])].reverse()) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // gone
    }
  }
}

// The machine's load while it runs, as a meter to read at the end: the mean count of runnable
// threads (sampled from /proc/loadavg every 250 ms, the reader included) and how many cores were
// busy on average (from /proc/stat). Everything on the machine counts, other users' work too.
export function loadMeter() {
  const cpu = () => {
    const fields = readFileSync('/proc/stat', 'utf8').split('\n')[0].trim().split(/\s+/)
      .slice(1).map(Number);
    return { idle: fields[3] + fields[4], total: fields.reduce((a, b) => a + b, 0) };
  };
  const samples = [];
  const sample = () => {
    try {
      samples.push(Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[3].split('/')[0]));
    } catch {
      // not readable here
    }
  };
  const start = cpu();
  sample();
  const timer = setInterval(sample, 250);
  return () => {
    clearInterval(timer);
    const end = cpu();
    const runnable = samples.reduce((a, b) => a + b, 0) / samples.length;
    const busy = (1 - (end.idle - start.idle) / Math.max(end.total - start.total, 1)) * cpus().length;
    return {
      runnable, busy, text: `machine load ${fmt(runnable)}, ${fmt(busy)} of ${cpus().length} cores busy`,
    };
  };
}
