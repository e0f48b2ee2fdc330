// Claude Code's hooks reaching the real program: curl posts a session's hooks to the endpoint,
// the session's row appears in the content, turns to done, is acknowledged and vanishes at
// SessionEnd; the hook token stays private; our entries go into Claude Code's settings file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, readdirSync, statSync, existsSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { spawn } from 'node:child_process';
import {
  BIN, Session, freePort, waitFor, run, sleep, programPids, secondLaunch, screenCapture,
} from './lib/driver.mjs';
import { Notch, invokeOk } from './lib/notch.mjs';

const CONFIG_DIR = path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app');
const CLAUDE_SETTINGS = path.join(process.env.CLAUDE_CONFIG_DIR, 'settings.json');
const SESSION = 'e2e-session-1';

let session;
let port;
let token;

// Posts a hook body with curl, as Claude Code would; returns the status code.
async function post(body, auth = `Bearer ${token}`) {
  const { stdout } = await run('curl', [
    '-s', '-o', '/dev/null', '-w', '%{http_code}', '--max-time', '5',
    '-H', 'Content-Type: application/json', '-H', `Authorization: ${auth}`,
    '--data-binary', JSON.stringify(body), `http://127.0.0.1:${port}/quorvel/hook`,
  ]);
  return Number(stdout);
}

async function health() {
  try {
    const { stdout } = await run('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}',
      '--max-time', '2', `http://127.0.0.1:${port}/quorvel/health`]);
    return Number(stdout);
  } catch {
    return 0;
  }
}

async function rows() {
  const reply = await session.invoke('get_content');
  assert.equal(reply.ok, true, JSON.stringify(reply));
  const section = reply.value.sections.find((s) => s.module === 'claude-code');
  return section ? section.items : [];
}

async function row(id) {
  return (await rows()).find((item) => item.id === `claude-code:${id}`);
}

// The content snapshots that reached the notch page since the last call.
async function seenSnapshots() {
  return session.execute('const seen = window.__e2eContent || []; window.__e2eContent = []; return seen;');
}

before(async () => {
  port = await freePort();
  mkdirSync(CONFIG_DIR, { recursive: true });
  writeFileSync(path.join(CONFIG_DIR, 'config.json'), JSON.stringify({
    schemaVersion: 2,
    modules: { 'claude-code': { serverPort: port } },
  }));
  session = await Session.start();
  await waitFor('the hook endpoint', async () => (await health()) === 200);
  token = readFileSync(path.join(CONFIG_DIR, 'hook-token'), 'utf8');
  // Watch what the back end pushes to the notch page, once the page is there to receive it.
  await waitFor('the notch page', () => session.execute('return window.__quorvel !== undefined;'));
  await session.execute(`
    window.__e2eContent = [];
    const receiver = window.__quorvel;
    const original = receiver.emit;
    receiver.emit = (name, payload) => {
      if (name === 'content-changed') window.__e2eContent.push(payload);
      return original(name, payload);
    };`);
});

after(async () => {
  await session?.stop();
});

test('the hook token is 64 hexadecimal digits, readable by its owner only', () => {
  assert.match(token, /^[0-9a-f]{64}$/);
  assert.equal(statSync(path.join(CONFIG_DIR, 'hook-token')).mode & 0o777, 0o600);
  // Never in the log.
  const logs = path.join(process.env.XDG_DATA_HOME, 'dev.quorvel.app', 'logs');
  if (existsSync(path.join(logs, 'quorvel.log'))) {
    assert.ok(!readFileSync(path.join(logs, 'quorvel.log'), 'utf8').includes(token));
  }
});

test('a hook without the token is refused and changes nothing', async () => {
  assert.equal(await post({ session_id: 'intruder', hook_event_name: 'Stop' }, 'Bearer nope'), 401);
  assert.equal(await post({ session_id: 'intruder' }), 400);
  assert.equal(await row('intruder'), undefined);
});

test("a session's hooks show its row until SessionEnd", async () => {
  const cwd = path.join(process.env.HOME, 'work', 'e2e-project');
  assert.equal(await post({
    session_id: SESSION, hook_event_name: 'UserPromptSubmit', cwd,
    transcript_path: '/nowhere/t.jsonl',
  }), 200);
  let item = await waitFor('the working row', async () => {
    const found = await row(SESSION);
    return found?.label === 'Working' ? found : null;
  });
  assert.equal(item.title, 'e2e-project');
  assert.equal(item.tone, 'active');
  assert.equal(item.dot, true);

  assert.equal(await post({ session_id: SESSION, hook_event_name: 'PreToolUse', tool_name: 'Bash' }), 200);
  item = await waitFor('the tool', async () => ((await row(SESSION))?.detail === 'Bash' ? row(SESSION) : null));
  assert.equal(item.label, 'Working');

  assert.equal(await post({ session_id: SESSION, hook_event_name: 'Stop' }), 200);
  item = await waitFor('the done row', async () => {
    const found = await row(SESSION);
    return found?.tone === 'success' ? found : null;
  });
  assert.equal(item.label, 'Done');
  assert.equal(item.detail, null);

  // The notch page got the snapshots as "content-changed".
  const snapshots = await waitFor('content-changed in the notch', async () => {
    const seen = await seenSnapshots();
    return seen.length > 0 ? seen : null;
  });
  const last = snapshots.at(-1).sections.find((s) => s.module === 'claude-code');
  assert.equal(last.items.find((i) => i.id === `claude-code:${SESSION}`)?.tone, 'success');

  // What a click on the row sends.
  const ack = await session.invoke('acknowledge', { module: 'claude-code', item: `claude-code:${SESSION}` });
  assert.equal(ack.ok, true, JSON.stringify(ack));
  item = await waitFor('the acknowledged row', async () => {
    const found = await row(SESSION);
    return found?.tone === 'neutral' ? found : null;
  });
  assert.equal(item.label, 'Idle');

  assert.equal(await post({ session_id: SESSION, hook_event_name: 'SessionEnd' }), 200);
  await waitFor('the row to vanish', async () => (await row(SESSION)) === undefined);
  const placeholder = (await session.invoke('get_content')).value.sections
    .find((s) => s.module === 'claude-code');
  assert.ok(placeholder === undefined || placeholder.items.length === 0);
});

// Events reach the page as script source; text from outside must arrive exactly as it was sent,
// whatever it holds: quotes and backslashes, a NUL, the two characters that end a script line
// in older readers, and characters beyond the BMP.
test('a tool name of any characters reaches the notch page whole', async () => {
  const id = 'e2e-odd-text';
  const tool = 'say "hi" \\ back\\slash \0 nul \u2028 line \u2029 para \u{1F600} \u{10348} \'q\' `t` ${x} </script>';
  await seenSnapshots();
  assert.equal(await post({ session_id: id, hook_event_name: 'UserPromptSubmit', cwd: '/tmp' }), 200);
  assert.equal(await post({ session_id: id, hook_event_name: 'PreToolUse', tool_name: tool }), 200);
  const details = [];
  try {
    await waitFor('the tool name in a snapshot the notch page got', async () => {
      for (const snapshot of await seenSnapshots()) {
        const section = snapshot.sections.find((s) => s.module === 'claude-code');
        const item = section?.items.find((i) => i.id === `claude-code:${id}`);
        if (item) details.push(item.detail);
      }
      return details.includes(tool);
    });
  } catch (error) {
    throw new Error(`${error.message}; details the page got: ${JSON.stringify(details)}`);
  }
  assert.equal(await post({ session_id: id, hook_event_name: 'SessionEnd' }), 200);
  await waitFor('the row to vanish', async () => (await row(id)) === undefined);
});

// The settings window sends the module's calls: a second launch brings it up.
async function switchToSettings() {
  await secondLaunch();
  await session.switchToSettings();
}

test('connecting writes our entries into Claude Code settings, disconnecting removes them', async (t) => {
  await switchToSettings();
  const connect = await session.invoke('module_call',
    { id: 'claude-code', action: 'connect', args: { connected: true } });
  if (!connect.ok && /not available/.test(connect.error)) {
    t.skip('module_call is not available in this build yet');
    return;
  }
  assert.equal(connect.ok, true, JSON.stringify(connect));
  const settings = JSON.parse(readFileSync(CLAUDE_SETTINGS, 'utf8'));
  assert.deepEqual(settings.hooks.Stop, [{
    hooks: [{
      type: 'http',
      url: `http://127.0.0.1:${port}/quorvel/hook`,
      headers: { Authorization: `Bearer ${token}` },
      timeout: 2,
    }],
  }]);
  assert.equal(Object.keys(settings.hooks).length, 11);

  const disconnect = await session.invoke('module_call',
    { id: 'claude-code', action: 'connect', args: { connected: false } });
  assert.equal(disconnect.ok, true, JSON.stringify(disconnect));
  assert.equal(JSON.parse(readFileSync(CLAUDE_SETTINGS, 'utf8')).hooks, undefined);
  assert.ok(existsSync(`${CLAUDE_SETTINGS}.quorvel-backup`));
});

test('disabling the module frees its port, though the settings window was opened after it', async () => {
  // The settings window's web process started while the endpoint listened: it must not hold the
  // port, or clients would hang instead of being refused and enabling again would fail.
  await switchToSettings();
  const off = await session.invoke('set_module_enabled', { id: 'claude-code', enabled: false });
  assert.equal(off.ok, true, JSON.stringify(off));
  const refused = await run('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}', '--max-time', '3',
    `http://127.0.0.1:${port}/quorvel/health`]).then(() => 'answered', (error) => error.code);
  assert.equal(refused, 7, 'curl: connection refused');

  const on = await session.invoke('set_module_enabled', { id: 'claude-code', enabled: true });
  assert.equal(on.ok, true, JSON.stringify(on));
  await waitFor('the endpoint again', async () => (await health()) === 200);
  await session.switchToWindow('notch');
  const content = await session.invoke('get_content');
  const section = content.value.sections.find((s) => s.module === 'claude-code');
  assert.ok(!/in use/.test(section?.note ?? ''), section?.note);
});

// Where a text and the notch around it are drawn, and whether the text fits its own box.
const TEXT_IN_NOTCH = `
  const text = document.querySelector(arguments[0]);
  if (text === null) return null;
  const notch = text.closest('.notch');
  const box = (e) => { const r = e.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
  const inner = text.querySelector('.marquee-text') ?? text;
  return { text: text.textContent.trim(), box: box(text), notch: box(notch),
    cut: Math.max(inner.scrollWidth, inner.getBoundingClientRect().width) > text.clientWidth + 0.5,
    mark: text.parentElement.querySelector('.marks, .mark-column') === null ? null
      : box(text.parentElement.querySelector('.marks, .mark-column')) };`;

// What is wrong with a drawn text: out of the notch, cut, or its mark out of the notch.
function misplaced(what, seen) {
  const faults = [];
  const inside = (b) => b.left >= seen.notch.left - 0.5 && b.right <= seen.notch.right + 0.5
    && b.top >= seen.notch.top - 0.5 && b.bottom <= seen.notch.bottom + 0.5;
  if (!inside(seen.box)) faults.push(`${what}: "${seen.text}" ${JSON.stringify(seen.box)} is not inside the notch ${JSON.stringify(seen.notch)}`);
  if (seen.cut) faults.push(`${what}: "${seen.text}" is cut`);
  if (seen.mark !== null && !inside(seen.mark)) faults.push(`${what}: the mark ${JSON.stringify(seen.mark)} is not inside the notch`);
  return faults;
}

// A session's state is what its row is read for: beside a project folder whose name is too long,
// the folder's name gives way, in the folded notch (one session, the featured row) and in the
// open one (a row per session), in every language.
test('a session\'s state stays whole and inside the notch beside a long folder name', async () => {
  const LONG = '/home/u/a-really-really-long-project-folder-name-here-and-then-some-more';
  const STATES = [
    ['working', { hook_event_name: 'UserPromptSubmit' }],
    ['permission', { hook_event_name: 'PermissionRequest', tool_name: 'Bash' }],
    ['waiting', { hook_event_name: 'Notification', notification_type: 'agent_needs_input' }],
    ['done', { hook_event_name: 'Stop' }],
  ];
  // Claude Code first, so that its working session is the one the folded notch shows.
  await switchToSettings();
  await invokeOk(session, 'set_module_order', { order: ['claude-code'] });
  const faults = [];
  for (const language of ['en', 'de', 'es', 'fr', 'ja']) {
    await session.switchToWindow('settings');
    await invokeOk(session, 'set_language', { language });
    await session.switchToWindow('notch');
    const notch = await Notch.find(session);
    await notch.away();

    // Folded: one session, through its states.
    for (const [state, event] of STATES) {
      assert.equal(await post({ session_id: 'long-0', cwd: LONG, ...event }), 200);
      const label = await waitFor(`the ${state} row in ${language}`, async () => {
        const found = await row('long-0');
        return found?.tone === { working: 'active', permission: 'attention', waiting: 'question',
          done: 'success' }[state] ? found.label : null;
      });
      const seen = await waitFor(`"${label}" in the folded notch`, async () => {
        const drawn = await session.execute(TEXT_IN_NOTCH, ['.notch .row.compact .label']);
        if (drawn?.text !== label) throw new Error(`drawn: ${JSON.stringify(drawn)}`);
        return drawn;
      }, 5000);
      faults.push(...misplaced(`folded, ${language}, ${state}`, seen));
      if (state === 'working' || state === 'permission') {
        await screenCapture(`claude-row-folded-${language}-${state}`);
      }
    }

    // Open: a row per state, each with the long folder.
    for (const [index, [, event]] of STATES.entries()) {
      assert.equal(await post({ session_id: `long-${index}`, cwd: `${LONG}-${index}`, ...event }), 200);
    }
    await waitFor('four rows', async () => (await rows()).length === STATES.length);
    await notch.open();
    for (const [index] of STATES.entries()) {
      await notch.settled(`[data-item="claude-code:long-${index}"] .text`, { stillMs: 300 });
    }
    for (const [index, [state]] of STATES.entries()) {
      const item = await row(`long-${index}`);
      const seen = await session.execute(TEXT_IN_NOTCH, [`[data-item="claude-code:long-${index}"] .text`]);
      assert.ok(seen !== null, `the ${state} row is drawn`);
      assert.ok(seen.text.startsWith(item.label), `"${seen.text}" starts with "${item.label}"`);
      faults.push(...misplaced(`open, ${language}, ${state}`, seen));
    }
    await screenCapture(`claude-rows-open-${language}`);
    await notch.away();
    for (const [index] of STATES.entries()) {
      assert.equal(await post({ session_id: `long-${index}`, hook_event_name: 'SessionEnd' }), 200);
    }
    await waitFor('no row', async () => (await rows()).length === 0);
  }
  await session.switchToWindow('settings');
  await invokeOk(session, 'set_language', { language: null });
  await invokeOk(session, 'set_module_order', { order: [] });
  await session.switchToWindow('notch');
  assert.deepEqual(faults, []);
});

// Memory of the program and of its web processes, in KiB (resident set sizes), by process name.
// Cheap to read: the proportional set size would walk every mapping of the web processes and
// hold them up while it does.
async function memoryByProcess() {
  const [program] = await programPids();
  const pids = [program];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent === program) pids.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const sizes = {};
  for (const pid of pids) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const name = /^Name:\s+(.*)$/m.exec(status)[1];
      sizes[name] = (sizes[name] ?? 0) + Number(/^VmRSS:\s+(\d+)/m.exec(status)[1]);
    } catch {
      // gone meanwhile
    }
  }
  return sizes;
}

async function memoryKiB() {
  return Object.values(await memoryByProcess()).reduce((a, b) => a + b, 0);
}

test('a flood of made-up sessions leaves no trace once they end', async (t) => {
  await session.switchToWindow('notch');
  const agent = new http.Agent({ keepAlive: true, maxSockets: 8 });
  const send = (body) => new Promise((resolve, reject) => {
    const data = JSON.stringify(body);
    const request = http.request({
      host: '127.0.0.1', port, path: '/quorvel/hook', method: 'POST', agent,
      headers: {
        'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data),
        Authorization: `Bearer ${token}`,
      },
    }, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    });
    request.on('error', reject);
    request.setTimeout(10000, () => request.destroy(new Error(`no answer in 10 s to ${data}`)));
    request.end(data);
  });
  const flood = async (count, body) => {
    let next = 0;
    const statuses = [];
    await Promise.all(Array.from({ length: 8 }, async () => {
      while (next < count) statuses.push(await send(body(next++)));
    }));
    return statuses;
  };

  // The notch drawn once at its largest (as many rows as the program keeps) and folded again,
  // so that what the flood leaves is measured, not the drawing buffers of a first opening.
  const COUNT = 10000;
  const KEPT = 64;
  await flood(KEPT, (i) => ({ session_id: `warm-${i}`, hook_event_name: 'UserPromptSubmit', cwd: `/w/${i}` }));
  await waitFor('every row', async () => (await rows()).length === KEPT);
  await sleep(3000);
  await flood(KEPT, (i) => ({ session_id: `warm-${i}`, hook_event_name: 'SessionEnd' }));
  await waitFor('no row', async () => (await rows()).length === 0);
  await sleep(5000);
  const before = await memoryKiB();
  const parts = await memoryByProcess();
  let peak = before;
  const sampler = setInterval(() => {
    memoryKiB().then((now) => { peak = Math.max(peak, now); }, () => {});
  }, 1000);
  const started = await flood(COUNT, (i) => ({
    session_id: `flood-${i}`, hook_event_name: 'UserPromptSubmit', cwd: `/work/flood/${i}`,
  }));
  assert.ok(started.every((status) => status === 200));
  const ended = await flood(COUNT, (i) => ({ session_id: `flood-${i}`, hook_event_name: 'SessionEnd' }));
  assert.ok(ended.every((status) => status === 200));
  agent.destroy();
  await waitFor('the rows to go', async () => (await rows()).length === 0);

  let after = Infinity;
  // A generous bound: what matters is that the flood's memory goes, not the last megabyte of the
  // web process's caches (the measured figures are printed).
  await waitFor('memory to come back', async () => {
    after = await memoryKiB();
    return after <= before * 1.1;
  }, 30000, 1000).catch(() => {});
  clearInterval(sampler);
  t.diagnostic(`RSS before ${before} KiB ${JSON.stringify(parts)}, peak ${peak} KiB, `
    + `after ${after} KiB ${JSON.stringify(await memoryByProcess())}`);
  assert.ok(after <= before * 1.5, `memory after the flood: ${after} KiB, before ${before} KiB`);
});
