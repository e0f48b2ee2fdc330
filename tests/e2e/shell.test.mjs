// The program as a user meets it: one notch window with overlay properties, a single instance,
// the command bridge, and its log file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { spawn } from 'node:child_process';
import path from 'node:path';
import {
  BIN, Session, notchWindow, waitFor, xprop, xwininfo, programPids, screenCapture, secondLaunch,
} from './lib/driver.mjs';

let session;
let notchId;

before(async () => {
  session = await Session.start();
  notchId = await notchWindow();
});

after(async () => {
  await session?.stop();
});

test('the notch window is an undecorated overlay on every workspace', async () => {
  const props = await xprop(notchId);
  assert.match(props, /_NET_WM_NAME\(UTF8_STRING\) = "Quorvel"/);
  assert.match(props, /_NET_WM_WINDOW_TYPE\(ATOM\) = _NET_WM_WINDOW_TYPE_SPLASH/);
  const state = props.match(/_NET_WM_STATE\(ATOM\) = (.*)/)?.[1] ?? '';
  for (const flag of ['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_SKIP_TASKBAR',
    '_NET_WM_STATE_SKIP_PAGER']) {
    assert.ok(state.includes(flag), `${flag} in ${state}`);
  }
  // On every workspace: sticky, which this window manager writes as the all-desktops index.
  assert.ok(state.includes('_NET_WM_STATE_STICKY') ||
    /_NET_WM_DESKTOP\(CARDINAL\) = 4294967295/.test(props), 'sticky');
  // Not focusable: the window manager is told not to give it input focus.
  assert.match(props, /Client accepts input or input focus: False/);
  // Transparent: a 32-bit visual.
  assert.match(await xwininfo(notchId), /Depth: 32/);
  await screenCapture('notch-started');
});

test('the page is served from the program and knows its window', async () => {
  const info = await session.execute(
    'return { label: document.documentElement.dataset.window, url: location.href, boot: window.__quorvel_boot };');
  assert.equal(info.label, 'notch');
  assert.equal(info.url, 'quorvel://app/index.html');
  assert.deepEqual(info.boot, { label: 'notch', version: '0.1.4' });
});

test('a command goes through the bridge and comes back', async () => {
  const reply = await session.invoke('get_status');
  assert.equal(reply.ok, true, JSON.stringify(reply));
  assert.equal(typeof reply.value, 'object');
  assert.ok('edge' in reply.value);
});

test('an unknown command is rejected with an error naming it', async () => {
  const reply = await session.invoke('get_cotnent');
  assert.equal(reply.ok, false);
  assert.match(reply.error, /get_cotnent/);
  const spelled = await session.invoke('Get_content');
  assert.equal(spelled.ok, false);
});

test('a second launch hands over to the first and ends with code 0', async () => {
  const before = await programPids();
  assert.equal(before.length, 1);
  assert.equal(await secondLaunch(['--ignored-argument']), 0);
  assert.deepEqual(await programPids(), before);
  // The first instance brought its settings window up.
  const settings = await waitFor('the settings window', async () => {
    const handles = await session.handles();
    return handles.length >= 2 ? handles : null;
  });
  assert.equal(settings.length, 2);
  const reply = await session.invoke('get_status');
  assert.equal(reply.ok, true);
});

test('the log file has one formatted line per record with the home folder masked', async () => {
  const logFile = path.join(process.env.XDG_DATA_HOME, 'dev.quorvel.app', 'logs', 'quorvel.log');
  await waitFor('the log file', () => existsSync(logFile));
  const lines = readFileSync(logFile, 'utf8').split('\n').filter(Boolean);
  assert.ok(lines.length > 0);
  for (const line of lines) {
    assert.match(line, /^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[quorvel_lib[a-z_:]*\]\[(ERROR|WARN|INFO)\] /);
  }
  const text = lines.join('\n');
  assert.ok(!text.includes(process.env.HOME), 'the home folder is masked');
  assert.match(text, /~\/\.config\/dev\.quorvel\.app/);
});

// Records, in the current window, every event of the given names that reaches the page.
function recordEvents(names) {
  return session.execute(
    `const names = arguments[0];
     window.__seen = window.__seen || [];
     const bridge = window.__quorvel;
     if (!bridge.__recording) {
       const emit = bridge.emit.bind(bridge);
       bridge.emit = (name, payload) => {
         if (window.__watch.includes(name)) window.__seen.push({ name, payload });
         return emit(name, payload);
       };
       bridge.__recording = true;
     }
     window.__watch = names;
     return true;`, [names]);
}

test('the snapshots reach the notch as replies and as events', async () => {
  const byLabel = {};
  for (const handle of await session.handles()) {
    await session.switchTo(handle);
    byLabel[await session.execute('return document.documentElement.dataset.window;')] = handle;
  }
  const { notch, settings } = byLabel;
  await session.switchTo(notch);
  const content = await session.invoke('get_content');
  assert.equal(content.ok, true);
  assert.ok(Array.isArray(content.value.sections));
  assert.ok(content.value.sections.some((s) => s.module === 'clock'));
  await recordEvents(['content-changed', 'notch-look-preview']);

  // A change made in the settings window is published to the notch window.
  await session.switchTo(settings);
  const enabled = await session.invoke('set_module_enabled', { id: 'stopwatch', enabled: true });
  assert.equal(enabled.ok, true, JSON.stringify(enabled));
  // The settings window's one event to the notch window goes to that window only.
  const sent = await session.executeAsync(
    `const done = arguments[0];
     window.webkit.messageHandlers.quorvel.postMessage({ kind: 'emit', target: 'notch',
       event: 'notch-look-preview', payload: { opacity: 42 } }).then(() => done(true), (e) => done(String(e)));`);
  assert.equal(sent, true);

  await session.switchTo(notch);
  const seen = await waitFor('the events in the notch window', async () => {
    const events = await session.execute('return window.__seen;');
    const names = events.map((e) => e.name);
    return names.includes('content-changed') && names.includes('notch-look-preview') ? events : null;
  });
  const published = seen.find((e) => e.name === 'content-changed').payload;
  assert.ok(published.sections.some((s) => s.module === 'stopwatch'));
  assert.deepEqual(seen.find((e) => e.name === 'notch-look-preview').payload, { opacity: 42 });

  // Any other event, or any other target, is refused.
  await session.switchTo(settings);
  const refused = await session.executeAsync(
    `const done = arguments[0];
     window.webkit.messageHandlers.quorvel.postMessage({ kind: 'emit', target: 'notch',
       event: 'content-changed', payload: {} }).then(() => done('sent'), (e) => done('refused'));`);
  assert.equal(refused, 'refused');
  await session.switchTo(notch);
});
