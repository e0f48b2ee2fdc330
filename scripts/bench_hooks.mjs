// Benchmark of the hook round trip: the real program's endpoint on loopback, posted to the way
// Claude Code posts (JSON bodies, one keep-alive connection per session, each request waiting
// for the previous answer). Prints requests per second and latency percentiles, for one session
// and for several at once. Bounded in count and time; it measures and never fails.
// Usage (through scripts/e2e-env): node scripts/bench_hooks.mjs <quorvel>
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { createServer } from 'node:net';
import path from 'node:path';

const [program] = process.argv.slice(2);
const REQUESTS = Number(process.env.BENCH_HOOK_REQUESTS ?? 5000);
const SESSIONS = Number(process.env.BENCH_HOOK_SESSIONS ?? 4);
const TIME_LIMIT_MS = 60000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function request(agent, port, token, body) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    const req = http.request({
      host: '127.0.0.1', port, path: '/quorvel/hook', method: 'POST', agent,
      headers: {
        'Content-Type': 'application/json',
        'Content-Length': Buffer.byteLength(body),
        Authorization: `Bearer ${token}`,
      },
    }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, ms: Number(process.hrtime.bigint() - started) / 1e6 }));
    });
    req.on('error', () => resolve({ status: 0, ms: Number(process.hrtime.bigint() - started) / 1e6 }));
    req.end(body);
  });
}

// A session's turn, over and over: prompt, tool, tool done, stop. Every event changes the row,
// so every request includes the content publication.
function* turns(session) {
  const cwd = `/home/bench/project-${session}`;
  for (;;) {
    yield { session_id: `bench-${session}`, hook_event_name: 'UserPromptSubmit', cwd };
    yield { session_id: `bench-${session}`, hook_event_name: 'PreToolUse', cwd, tool_name: 'Bash' };
    yield { session_id: `bench-${session}`, hook_event_name: 'PostToolUse', cwd, tool_name: 'Bash' };
    yield { session_id: `bench-${session}`, hook_event_name: 'Stop', cwd };
  }
}

async function runSession(port, token, session, count, deadline) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const events = turns(session);
  const latencies = [];
  let failed = 0;
  for (let i = 0; i < count && Date.now() < deadline; ++i) {
    const { status, ms } = await request(agent, port, token, JSON.stringify(events.next().value));
    if (status === 200) latencies.push(ms);
    else failed += 1;
  }
  await request(agent, port, token, JSON.stringify({ session_id: `bench-${session}`, hook_event_name: 'SessionEnd' }));
  agent.destroy();
  return { latencies, failed };
}

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function measure(label, port, token, sessions, perSession) {
  const started = process.hrtime.bigint();
  const deadline = Date.now() + TIME_LIMIT_MS;
  const results = await Promise.all(Array.from({ length: sessions },
    (_, s) => runSession(port, token, `${label}-${s}`, perSession, deadline)));
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const latencies = results.flatMap((r) => r.latencies).sort((a, b) => a - b);
  const failed = results.reduce((n, r) => n + r.failed, 0);
  const rate = latencies.length / seconds;
  console.log(`hook round trip, ${sessions} session(s): ${latencies.length} requests in ` +
    `${seconds.toFixed(2)} s = ${rate.toFixed(0)} requests/s; latency p50 ` +
    `${percentile(latencies, 50).toFixed(2)} ms, p99 ${percentile(latencies, 99).toFixed(2)} ms, ` +
    `max ${latencies.at(-1)?.toFixed(2)} ms${failed ? `; ${failed} failed` : ''}`);
}

async function main() {
  const port = await freePort();
  const configDir = path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app');
  mkdirSync(configDir, { recursive: true });
  writeFileSync(path.join(configDir, 'config.json'),
    JSON.stringify({ schemaVersion: 2, modules: { 'claude-code': { serverPort: port } } }));

  const child = spawn(program, [], { stdio: ['ignore', 'ignore', 'ignore'] });
  try {
    let token = null;
    const deadline = Date.now() + 30000;
    while (Date.now() < deadline) {
      try {
        token = readFileSync(path.join(configDir, 'hook-token'), 'utf8');
        const ok = await new Promise((resolve) => {
          http.get({ host: '127.0.0.1', port, path: '/quorvel/health' }, (res) => {
            res.resume();
            resolve(res.statusCode === 200);
          }).on('error', () => resolve(false));
        });
        if (ok) break;
      } catch {
        // not written yet
      }
      token = null;
      await sleep(50);
    }
    if (token === null) {
      console.log('hook round trip: the endpoint did not come up; nothing measured');
      return;
    }
    await measure('warm-up', port, token, 1, 200);
    await measure('one', port, token, 1, REQUESTS);
    await measure('many', port, token, SESSIONS, Math.ceil(REQUESTS / SESSIONS));
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
  }
}

main().catch((error) => {
  console.log(`hook round trip: not measured (${error.message})`);
});
