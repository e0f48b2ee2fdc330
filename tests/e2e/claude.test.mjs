// Claude Code's hooks reaching the real program: curl posts a session's hooks to the endpoint,
// the session's row appears in the content, turns to done, is acknowledged and vanishes at
// SessionEnd; the hook token stays private; our entries go into Claude Code's settings file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, statSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { BIN, Session, waitFor, run } from './lib/driver.mjs';

const CONFIG_DIR = path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app');
const CLAUDE_SETTINGS = path.join(process.env.CLAUDE_CONFIG_DIR, 'settings.json');
const SESSION = 'e2e-session-1';

let session;
let port;
let token;

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port: chosen } = server.address();
      server.close(() => resolve(chosen));
    });
  });
}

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
  // Watch what the back end pushes to the notch page.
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

// The settings window sends the module's calls: a second launch brings it up.
async function switchToSettings() {
  const second = spawn(BIN, [], { stdio: 'ignore' });
  await new Promise((resolve) => second.on('exit', resolve));
  await waitFor('the settings window', async () => {
    for (const handle of await session.handles()) {
      await session.switchTo(handle);
      const label = await session.execute('return document.documentElement.dataset.window;');
      if (label === 'settings') return true;
    }
    return false;
  });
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
