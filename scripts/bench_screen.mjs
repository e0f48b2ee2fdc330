// Benchmark of the hook-to-screen time: from a hook posted on loopback to the session's row drawn
// in the open notch. The program is started through WebDriver (a build with automation), the
// pointer opens the notch, and a recorder put into the page notes, for every Claude Code row it
// redraws, the row's text and the time right after the frame that drew it. Each hook carries a
// number in its tool name, which the row shows, so a mark tells which hooks it has drawn: a hook
// counts as drawn at the first mark of its session showing its number or a later one (a newer
// hook may overtake it within a frame; then its state is never drawn alone, and that is fine).
// Sessions post the way Claude Code does (one keep-alive connection each, each hook waiting for
// the previous answer) with a random pause between hooks. Prints p50, p99 and max for one session
// and for several at once, quiet and beside busy loops (a load of 8 by default), and how far each
// stage had got (snapshot in the page, row changed, frame started), and the CPU each thread used
// meanwhile, with the machine's load during each pass (other users' work counts too).
// The same sessions then post to the bench's own server, which hands each hook to a bare web view
// of 480x320 showing a page with one row per session (over an event stream); the page notes
// its marks the same way and sends them back. Its figures, quiet and at the same load, are the
// floor the program is compared with. "Drawn" is the page's own painting; with GL compositing the
// compositor's pass comes after it. Bounded in count and time; it measures and never fails: a
// part that cannot run prints a line saying so.
// Usage (through scripts/e2e-env, QUORVEL_BIN set to a build with automation):
//   node scripts/bench_screen.mjs [bare_webview]
import { spawn } from 'node:child_process';
import {
  existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync,
} from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  fmt, loadMeter, sleep, stopTree, tree, waitFor,
} from './bench_proc.mjs';

// The end-to-end tests' WebDriver client; loaded when the program is measured, so that a missing
// program is reported as a line of the bench, not as a crash.
let Session, freePort, programPids, run, windowsNamed, xprop, xwininfo;

const BARE = process.argv[2] ? path.resolve(process.argv[2])
  : fileURLToPath(new URL('../build/release/bare_webview', import.meta.url));
const BARE_SIZE = ['480', '320'];
const HOOKS = Number(process.env.BENCH_SCREEN_HOOKS ?? 1000);
const SESSIONS = Number(process.env.BENCH_SCREEN_SESSIONS ?? 8);
// Mean pause between two hooks of one session; the pause is drawn from 0 to twice this, so that
// hooks fall anywhere in a frame.
const PAUSE_MS = Number(process.env.BENCH_SCREEN_PAUSE_MS ?? 25);
const RUN_LIMIT_MS = 90000;
// The loaded passes: this many busy loops run beside the program (or the bare view) while the
// sessions post this many hooks in all.
const LOAD = Number(process.env.BENCH_SCREEN_LOAD ?? 8);
const LOADED_HOOKS = Number(process.env.BENCH_SCREEN_LOADED_HOOKS ?? HOOKS);
// How long a hook may take to show before it counts as never drawn.
const LATE_MS = 5000;

const CONFIG_DIR = path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app');
const ROW = '[data-item^="claude-code:"]';

function post(agent, port, token, body) {
  return new Promise((resolve) => {
    const data = JSON.stringify(body);
    const req = http.request({
      host: '127.0.0.1', port, path: '/quorvel/hook', method: 'POST', agent,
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

// Put into both pages: `markAfterPaint(rows, frame)` notes each [item id, row text, last change]
// of rows drawn in the frame that started at `frame` into the list named, with the time that
// frame's painting was done: a message posted while a frame is drawn is handled after it.
const afterPaint = (list) => `
  const drawn = [];
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = Date.now();
    const { rows, frame } = drawn.shift();
    for (const [id, text, changedAt] of rows) {
      if (${list}.length < LIMIT) ${list}.push([id, text, changedAt, frame, now]);
    }
  };
  const markAfterPaint = (rows, frame) => {
    drawn.push({ rows, frame });
    channel.port2.postMessage(null);
  };`;

// Put into the page: watches the Claude Code rows of the open notch; after each frame that
// redrew some, notes for each [item id, row text, last change, frame start, drawn], times from
// Date.now(). "Drawn" is taken in a message posted while the frame is drawn (from an animation
// frame callback), which is handled once that frame's layout and painting are done. It also
// notes when each snapshot reached the page ([item id, detail, time]), to tell the back end's
// share from the page's. Both lists are bounded; the bench takes them in batches.
const RECORDER = `
  const LIMIT = 200000;
  window.__screenMarks = [];
  window.__screenArrivals = [];
  const receiver = window.__quorvel;
  const emit = receiver.emit;
  receiver.emit = (name, payload) => {
    if (name === 'content-changed') {
      const now = Date.now();
      const section = payload?.sections?.find((s) => s.module === 'claude-code');
      for (const item of section?.items ?? []) {
        if (window.__screenArrivals.length < LIMIT) {
          window.__screenArrivals.push([item.id, item.detail ?? '', now]);
        }
      }
    }
    return emit(name, payload);
  };
  // The page's own animation frame callbacks are wrapped to know when a frame is being drawn:
  // a row changed from inside one is drawn in that same frame, while a change made at another
  // time waits for the next frame.
  let inFrame = false;
  let frameStart = 0;
  const frameEnd = new MessageChannel();
  frameEnd.port1.onmessage = () => {
    inFrame = false;
  };
  const requestFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => requestFrame((time) => {
    if (!inFrame) {
      inFrame = true;
      frameStart = Date.now();
      frameEnd.port2.postMessage(null);
    }
    callback(time);
  });
  const changed = new Map();
  let frameAsked = false;
  ${afterPaint('window.__screenMarks')}
  const collect = () => {
    const rows = [];
    for (const [row, changedAt] of changed) {
      if (row.isConnected && row.closest('.notch .list')) {
        rows.push([row.getAttribute('data-item'), row.textContent, changedAt]);
      }
    }
    changed.clear();
    markAfterPaint(rows, frameStart);
  };
  const rowOf = (node) => {
    const element = node.nodeType === 1 ? node : node.parentElement;
    return element?.closest?.(${JSON.stringify(ROW)}) ?? null;
  };
  // The last change before the frame made the text it draws.
  const note = (row, now) => changed.set(row, now);
  const observer = new MutationObserver((records) => {
    const now = Date.now();
    for (const record of records) {
      const row = rowOf(record.target);
      if (row) note(row, now);
      for (const node of record.addedNodes) {
        if (node.nodeType === 1) {
          if (node.matches(${JSON.stringify(ROW)})) note(node, now);
          for (const inner of node.querySelectorAll(${JSON.stringify(ROW)})) note(inner, now);
        }
      }
    }
    if (changed.size === 0) return;
    if (inFrame) {
      collect();
    } else if (!frameAsked) {
      frameAsked = true;
      window.requestAnimationFrame(() => {
        frameAsked = false;
        if (changed.size > 0) collect();
      });
    }
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
`;

async function take(session, list) {
  const all = [];
  for (;;) {
    const batch = await session.execute(`return window.${list}.splice(0, 5000);`);
    all.push(...batch);
    if (batch.length < 5000) return all;
  }
}

const takeMarks = async (session) => ({
  marks: await take(session, '__screenMarks'),
  arrivals: await take(session, '__screenArrivals'),
});

async function openRows(session) {
  return session.execute(`return document.querySelectorAll('.notch .list ${ROW}').length;`);
}

// Every session posts `count` hooks; each is a tool starting, its name carrying the hook's number.
async function runSession(port, token, id, count, deadline, sent) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  let failed = 0;
  for (let n = 1; n <= count && Date.now() < deadline; ++n) {
    await sleep(Math.random() * 2 * PAUSE_MS);
    const at = Date.now();
    const status = await post(agent, port, token,
      { session_id: id, hook_event_name: 'PreToolUse', tool_name: `Bash #${n}` });
    if (status === 200) sent.push({ id: `claude-code:${id}`, n, at });
    else failed += 1;
  }
  agent.destroy();
  return failed;
}

// CPU time, in ticks, of every thread of the process and its child processes, keyed by process
// and thread name: where the time goes while hooks are drawn.
function threadTicks(root) {
  const ticks = new Map();
  for (const pid of tree(root)) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    let processName = '';
    try {
      processName = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const key = `${processName}/${tid === String(pid) ? 'main' : name}`;
        ticks.set(key, (ticks.get(key) ?? 0) + Number(fields[11]) + Number(fields[12]));
      } catch {
        // gone meanwhile
      }
    }
  }
  return ticks;
}

function ticksSpent(before, after) {
  const spent = [];
  for (const [key, value] of after) {
    const delta = value - (before.get(key) ?? 0);
    if (delta > 0) spent.push([key, delta]);
  }
  return spent.sort((a, b) => b[1] - a[1]);
}

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// The number a row's text or detail shows, or null.
const numberIn = (text) => {
  const match = /#(\d+)/.exec(text);
  return match ? Number(match[1]) : null;
};

// Per row, the entries in time order with the hook number they show.
function byRow(entries, at) {
  const rows = new Map();
  for (const entry of entries) {
    const n = numberIn(entry[1]);
    if (n === null) continue;
    if (!rows.has(entry[0])) rows.set(entry[0], []);
    rows.get(entry[0]).push({ n, at: at(entry), entry });
  }
  return rows;
}

// For each hook, the first mark of its row at or after it was sent that shows its number or a
// later one; with the times of its stages: the snapshot reaching the page, the row's element
// changed, the frame that drew it started, and drawn.
function latencies(sent, { marks, arrivals }) {
  const drawnRows = byRow(marks, (m) => m[4]);
  const arrivedRows = byRow(arrivals, (a) => a[2]);
  const stages = { arrived: [], changed: [], frame: [], drawn: [] };
  let missed = 0;
  for (const hook of sent) {
    const first = (rows) => (rows.get(hook.id) ?? []).find((m) => m.n >= hook.n && m.at >= hook.at);
    const drawn = first(drawnRows);
    if (!drawn || drawn.at - hook.at > LATE_MS) {
      missed += 1;
      continue;
    }
    const arrived = first(arrivedRows);
    if (arrived) stages.arrived.push(arrived.at - hook.at);
    stages.changed.push(drawn.entry[2] - hook.at);
    stages.frame.push(drawn.entry[3] - hook.at);
    stages.drawn.push(drawn.at - hook.at);
  }
  for (const list of Object.values(stages)) list.sort((a, b) => a - b);
  return { stages, missed };
}

// One pass: `sessions` sessions post `total` hooks in all to the target (the program, or the
// bare view's server), whose rows are open on the screen.
async function measure(target, label, sessions, total) {
  const { port, token } = target;
  const ids = Array.from({ length: sessions }, (_, s) => `${label}-${s}`);
  // The sessions' rows first, shown.
  const agent = new http.Agent({ keepAlive: true });
  for (const id of ids) {
    await post(agent, port, token,
      { session_id: id, hook_event_name: 'UserPromptSubmit', cwd: `/home/bench/${id}` });
  }
  await waitFor(`${sessions} rows shown`, async () => (await target.rows()) === sessions, 15000);
  await sleep(1000);
  await target.takeMarks();

  const root = await target.root();
  const ticksBefore = threadTicks(root);
  const load = loadMeter();
  const started = Date.now();
  const deadline = started + RUN_LIMIT_MS;
  const sent = [];
  const perSession = Math.ceil(total / sessions);
  const failures = await Promise.all(
    ids.map((id) => runSession(port, token, id, perSession, deadline, sent)));
  const seconds = (Date.now() - started) / 1000;
  const spent = ticksSpent(ticksBefore, threadTicks(root));
  const machine = load();
  await sleep(1000);
  const taken = await target.takeMarks();

  for (const id of ids) await post(agent, port, token, { session_id: id, hook_event_name: 'SessionEnd' });
  agent.destroy();
  await waitFor('the rows to go', async () => (await target.rows()) === 0, 15000);

  const { stages, missed } = latencies(sent, taken);
  const failed = failures.reduce((a, b) => a + b, 0);
  const frames = new Set(taken.marks.map((m) => m[4])).size;
  const result = stages.drawn;
  const split = ['arrived', 'changed', 'frame'].map((stage) =>
    `${stage} ${percentile(stages[stage], 50)}/${percentile(stages[stage], 99)}`).join(', ');
  return {
    text: `hook to drawn row, ${target.name}, ${sessions} session(s), ${target.condition} ` +
      `(${machine.text}): ${result.length} hooks, ` +
      `p50 ${percentile(result, 50)} ms, p99 ${percentile(result, 99)} ms, max ${result.at(-1)} ms ` +
      `(${frames} frames drew rows${failed ? `; ${failed} refused` : ''}` +
      `${missed ? `; ${missed} never drawn` : ''})\n` +
      `  stages p50/p99 in ms from the hook: snapshot ${split}, drawn ` +
      `${percentile(result, 50)}/${percentile(result, 99)}\n` +
      `  CPU over the ${seconds.toFixed(1)} s of hooks, % of one core: ` +
      spent.slice(0, 8).map(([key, ticks]) => `${key} ${(ticks / seconds).toFixed(0)}`).join(', '),
    p99: percentile(result, 99),
    load: machine.runnable,
  };
}

// Busy loops beside whatever `fn` measures, `count` child processes spinning on a core each;
// ended (only they, by their own process ids) when `fn` is done or fails, and on any exit.
const loops = new Set();
const endLoops = () => {
  for (const child of loops) {
    try {
      child.kill('SIGKILL');
    } catch {
      // gone
    }
  }
};
process.on('exit', endLoops);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    endLoops();
    process.exit(1);
  });
}

async function withLoad(count, fn) {
  const started = Array.from({ length: count }, () => {
    const child = spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' });
    loops.add(child);
    child.on('error', () => {});
    return child;
  });
  try {
    // The loops on their cores before the pass starts.
    await sleep(1000);
    return await fn();
  } finally {
    await Promise.all(started.map(async (child) => {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGKILL');
        await Promise.race([exited, sleep(5000)]);
      }
      loops.delete(child);
    }));
  }
}

// The program's passes, through its open notch: one session and several quiet, then several
// beside the busy loops. `into` gets each pass's result as it comes.
async function measureProgram(into) {
  ({
    Session, freePort, programPids, run, windowsNamed, xprop, xwininfo,
  } = await import('../tests/e2e/lib/driver.mjs'));
  const port = await freePort();
  mkdirSync(CONFIG_DIR, { recursive: true });
  writeFileSync(path.join(CONFIG_DIR, 'config.json'),
    JSON.stringify({ schemaVersion: 2, modules: { 'claude-code': { serverPort: port } } }));

  const session = await Session.start();
  try {
    await switchToNotch(session);
    const token = await waitFor('the hook token', async () => {
      try {
        return readFileSync(path.join(CONFIG_DIR, 'hook-token'), 'utf8');
      } catch {
        return null;
      }
    });
    await session.execute(RECORDER);
    // A row to open the notch on, then the pointer on it for the whole run.
    const agent = new http.Agent({ keepAlive: true });
    await waitFor('the hook endpoint', async () => (await post(agent, port, token,
      { session_id: 'opener', hook_event_name: 'UserPromptSubmit', cwd: '/home/bench/opener' })) === 200);
    await sleep(500);
    await hoverNotch(session);
    await waitFor('the open notch', async () => (await openRows(session)) === 1, 15000);
    await post(agent, port, token, { session_id: 'opener', hook_event_name: 'SessionEnd' });
    agent.destroy();

    const target = {
      name: 'quorvel',
      condition: 'quiet',
      port,
      token,
      rows: () => openRows(session),
      takeMarks: () => takeMarks(session),
      root: async () => (await programPids())[0],
    };
    await passes(target, into, true);
  } finally {
    await session.stop();
  }
}

// The passes each target runs: a warm-up, one session (when asked), then the sessions quiet and
// beside the busy loops; the last two are kept in `into` for the summary.
async function passes(target, into, oneSession) {
  const warm = await measure(target, 'warm', 1, 100);
  console.log(`(warm-up) ${warm.text}`);
  if (oneSession) console.log((await measure(target, 'one', 1, HOOKS)).text);
  into.quiet = await measure(target, 'many', SESSIONS, HOOKS);
  console.log(into.quiet.text);
  into.loaded = await withLoad(LOAD, () =>
    measure({ ...target, condition: `at load ${LOAD}` }, 'loaded', SESSIONS, LOADED_HOOKS));
  console.log(into.loaded.text);
}

// The page of the bare view: one row per session, changed when the bench's server hands it a
// hook over an event stream; after each frame that drew rows it notes, as the recorder does,
// [item id, row text, last change, frame start, drawn], and [item id, detail, time] for each hook
// that reached it. On the server's asking it sends back its row count and, when asked to, its
// marks (taking them out).
const BARE_PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><style>
  html, body { margin: 0; background: transparent; }
  .list { margin: 8px; padding: 6px 0; border-radius: 16px; background: #000; color: #f2f2f2;
    font: 13px/1.5 sans-serif; }
  .row { padding: 4px 14px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
</style></head>
<body><div class="list"></div><script>
  const SERVER = __SERVER__;
  const LIMIT = 200000;
  const list = document.querySelector('.list');
  const rows = new Map();
  const marks = [];
  const arrivals = [];
  const changed = new Map();
  let frameAsked = false;
  ${afterPaint('marks')}
  const collect = () => {
    frameAsked = false;
    const frame = Date.now();
    const done = [];
    for (const [id, changedAt] of changed) {
      const row = rows.get(id);
      if (row) done.push([id, row.textContent, changedAt]);
    }
    changed.clear();
    markAfterPaint(done, frame);
  };
  const events = new EventSource(SERVER + '/events');
  events.onmessage = (event) => {
    const now = Date.now();
    const hook = JSON.parse(event.data);
    const id = 'claude-code:' + hook.session_id;
    let row = rows.get(id);
    if (hook.hook_event_name === 'SessionEnd') {
      row?.remove();
      rows.delete(id);
      changed.delete(id);
      return;
    }
    if (!row) {
      row = document.createElement('div');
      row.className = 'row';
      row.dataset.project = String(hook.cwd ?? '').split('/').pop();
      list.append(row);
      rows.set(id, row);
    }
    const detail = hook.tool_name ?? 'Thinking';
    if (arrivals.length < LIMIT) arrivals.push([id, detail, now]);
    row.textContent = row.dataset.project + ' \u00b7 ' + detail;
    changed.set(id, Date.now());
    if (!frameAsked) {
      frameAsked = true;
      requestAnimationFrame(collect);
    }
  };
  events.addEventListener('report', (event) => {
    const { n, take } = JSON.parse(event.data);
    const body = JSON.stringify({ n, rows: rows.size,
      marks: take ? marks.splice(0) : [], arrivals: take ? arrivals.splice(0) : [] });
    fetch(SERVER + '/report', { method: 'POST', body }).catch(() => {});
  });
</script></body></html>
`;

// The bench's own hook server for the bare view: answers each hook post (with the token) once it
// has handed the hook to the page's event stream; the page's reports come back to it.
function bareServer(token) {
  const streams = new Set();
  const waiting = new Map();
  let asked = 0;
  const server = http.createServer((req, res) => {
    if (req.method === 'GET' && req.url === '/events') {
      req.socket.setNoDelay(true);
      res.writeHead(200, {
        'Content-Type': 'text/event-stream',
        'Cache-Control': 'no-store',
        'Access-Control-Allow-Origin': '*',
      });
      res.write(': open\n\n');
      streams.add(res);
      res.on('close', () => streams.delete(res));
      return;
    }
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString();
      if (req.method === 'POST' && req.url === '/quorvel/hook') {
        let hook = null;
        try {
          hook = JSON.parse(body);
        } catch {
          // answered below
        }
        if (req.headers.authorization !== `Bearer ${token}` || hook === null) {
          res.writeHead(hook === null ? 400 : 401).end();
          return;
        }
        // One line of JSON: an event's data is a line.
        for (const stream of streams) stream.write(`data: ${JSON.stringify(hook)}\n\n`);
        res.writeHead(200, { 'Content-Type': 'application/json' }).end('{}');
      } else if (req.method === 'POST' && req.url === '/report') {
        res.writeHead(204, { 'Access-Control-Allow-Origin': '*' }).end();
        try {
          const report = JSON.parse(body);
          waiting.get(report.n)?.(report);
          waiting.delete(report.n);
        } catch {
          // a broken report: its asker times out
        }
      } else {
        res.writeHead(404).end();
      }
    });
  });
  // The page's row count, and its marks when `take`; bounded.
  const report = async (take) => {
    const n = ++asked;
    const answer = new Promise((resolve) => waiting.set(n, resolve));
    for (const stream of streams) stream.write(`event: report\ndata: ${JSON.stringify({ n, take })}\n\n`);
    const got = await Promise.race([answer, sleep(10000).then(() => null)]);
    waiting.delete(n);
    if (!got) throw new Error('the bare view\'s page did not report in 10 s');
    return got;
  };
  return { server, streams, report };
}

// The bare view's passes: several sessions quiet, then beside the busy loops.
async function measureBare(into) {
  if (!existsSync(BARE) || !statSync(BARE).isFile()) throw new Error(`no ${BARE} (cmake --build build/release --target bare_webview)`);
  const token = 'bench';
  const { server, streams, report } = bareServer(token);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  const page = path.join(process.env.QUORVEL_E2E_ROOT ?? '/tmp', 'hook-rows.html');
  writeFileSync(page, BARE_PAGE.replace('__SERVER__', JSON.stringify(`http://127.0.0.1:${port}`)));
  const child = spawn(BARE, [...BARE_SIZE, page], { stdio: ['ignore', 'pipe', 'ignore'] });
  let output = '';
  child.stdout.on('data', (chunk) => {
    output += chunk;
  });
  const ended = new Promise((_, reject) => {
    child.on('error', (error) => reject(error));
    child.on('exit', (code, signal) => reject(new Error(`the bare view ended (${signal ?? code})`)));
  });
  ended.catch(() => {});
  try {
    await Promise.race([ended,
      waitFor('the bare view\'s page to load', () => output.includes('page loaded'), 30000)]);
    await waitFor('the event stream of the bare view\'s page', () => streams.size > 0, 15000);
    const target = {
      name: `bare ${BARE_SIZE.join('x')} view`,
      condition: 'quiet',
      port,
      token,
      rows: async () => (await report(false)).rows,
      takeMarks: () => report(true),
      root: async () => child.pid,
    };
    await passes(target, into, false);
  } finally {
    for (const stream of streams) stream.end();
    server.closeAllConnections();
    server.close();
    await stopTree(child);
  }
}

// The notch window's place on the screen, then the pointer on the notch, which opens it.
async function hoverNotch(session) {
  const [id] = await waitFor('the notch window', async () => {
    for (const w of await windowsNamed('Quorvel')) {
      if ((await xprop(w, 'WM_STATE')).includes('Normal')) return [w];
    }
    return null;
  });
  const info = await xwininfo(id);
  const x0 = Number(info.match(/Absolute upper-left X:\s+(-?\d+)/)[1]);
  const y0 = Number(info.match(/Absolute upper-left Y:\s+(-?\d+)/)[1]);
  const rect = await waitFor('the notch', async () => session.execute(`
    const r = document.querySelector('.notch-slot > .notch')?.getBoundingClientRect();
    return r ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;`));
  const x = Math.round(x0 + rect.x + rect.width / 2);
  const y = Math.round(y0 + rect.y + Math.min(rect.height / 2, 12));
  await run('xdotool', ['mousemove', String(x), String(y)]);
}

async function switchToNotch(session) {
  for (const handle of await session.handles()) {
    await session.switchTo(handle);
    if (await session.execute('return document.documentElement.dataset.window;') === 'notch') return;
  }
  throw new Error('no notch window');
}

const p99Text = (result) => (result ? `${result.p99} ms (load ${fmt(result.load)})` : 'not measured');
const ratio = (a, b) => (a && b ? fmt(a.p99 / b.p99, 2) : 'n/a');

async function main() {
  const program = {};
  const bare = {};
  try {
    await measureProgram(program);
  } catch (error) {
    console.log(`hook to drawn row, quorvel: not measured past here (${error.message})`);
  }
  try {
    await measureBare(bare);
  } catch (error) {
    console.log(`hook to drawn row, bare ${BARE_SIZE.join('x')} view: not measured past here ` +
      `(${error.message})`);
  }
  const bareName = `bare ${BARE_SIZE.join('x')} view`;
  console.log(`${SESSIONS} sessions quiet: quorvel p99 ${p99Text(program.quiet)}, ${bareName} p99 ` +
    `${p99Text(bare.quiet)}, ratio ${ratio(program.quiet, bare.quiet)}`);
  console.log(`${SESSIONS} sessions at load ${LOAD} (${LOAD} busy loops beside): quorvel p99 ` +
    `${p99Text(program.loaded)}, ${bareName} p99 ${p99Text(bare.loaded)}, ` +
    `ratio ${ratio(program.loaded, bare.loaded)}`);
  if (program.quiet) {
    console.log(`goal: p99 <= 50 ms with ${SESSIONS} sessions: ` +
      `${program.quiet.p99 <= 50 ? 'met' : 'not met'} (load ${fmt(program.quiet.load)}; ` +
      `pause between a session's hooks 0 to ${2 * PAUSE_MS} ms)`);
  }
  if (program.loaded) {
    console.log(`goal: p99 <= 50 ms at load ${LOAD}: ${program.loaded.p99 <= 50 ? 'met' : 'not met'} ` +
      `(quorvel p99 ${p99Text(program.loaded)}; ${bareName} p99 ${p99Text(bare.loaded)})`);
  }
}

main().catch((error) => {
  console.log(`hook to drawn row: not measured (${error.message})`);
}).finally(() => {
  endLoops();
  process.exit(0);
});
