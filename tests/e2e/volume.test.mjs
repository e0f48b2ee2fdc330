// The volume module against a real PulseAudio daemon started here, in the private session: the
// level changed from outside moves the slider and spotlights the module, the slider moved with
// the real pointer sets the sink without a spotlight, mute from either side, a new default sink
// followed, no sink at all, and the daemon killed and started again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync, openSync } from 'node:fs';
import path from 'node:path';
import {
  Session, ROOT, run, sleep, waitFor, windowsNamed, xprop, xwininfo, screenCapture,
} from './lib/driver.mjs';

const RUNTIME = process.env.XDG_RUNTIME_DIR;
let session;
let daemon = null;
let notchWindow = null;
let origin = { x: 0, y: 0 };

// ---- The sound server ---------------------------------------------------------------------------

async function startDaemon() {
  mkdirSync(path.join(RUNTIME, 'pulse'), { recursive: true });
  const log = openSync(path.join(ROOT, 'pulseaudio.log'), 'a');
  daemon = spawn('pulseaudio', [
    '--daemonize=no', '-n', '--exit-idle-time=-1', '--use-pid-file=no', '--log-target=stderr',
    '-L', `module-native-protocol-unix auth-anonymous=1 socket=${path.join(RUNTIME, 'pulse', 'native')}`,
    '-L', 'module-null-sink sink_name=speakers',
  ], { stdio: ['ignore', log, log] });
  await waitFor('the sound server', async () => {
    const { stdout } = await run('pactl', ['list', 'short', 'sinks']);
    return stdout.includes('speakers');
  }, 15000, 100);
}

async function stopDaemon() {
  if (daemon === null) return;
  const ended = new Promise((resolve) => daemon.once('exit', resolve));
  daemon.kill('SIGKILL');
  await ended;
  daemon = null;
}

const pactl = (...args) => run('pactl', args);

async function sinkPercent(sink) {
  const { stdout } = await pactl('get-sink-volume', sink);
  const percents = [...stdout.matchAll(/(\d+)%/g)].map((m) => Number(m[1]));
  return Math.round(percents.reduce((a, b) => a + b, 0) / percents.length);
}

async function sinkMuted(sink) {
  const { stdout } = await pactl('get-sink-mute', sink);
  return /yes/.test(stdout);
}

// ---- The program ----------------------------------------------------------------------------------

async function invoke(command, args) {
  const reply = await session.invoke(command, args);
  assert.equal(reply.ok, true, `${command} ${JSON.stringify(args)}: ${reply.error}`);
  return reply.value;
}

// Every "content-changed" and "spotlight" the notch window receives, kept in the page.
async function recordEvents() {
  await session.execute(`
    window.__content = [];
    window.__spotlights = [];
    const receiver = window.__quorvel;
    const emit = receiver.emit.bind(receiver);
    receiver.emit = (name, payload) => {
      if (name === 'content-changed') window.__content.push(payload);
      if (name === 'spotlight') window.__spotlights.push(payload);
      return emit(name, payload);
    };`);
}

const spotlights = () => session.execute('return window.__spotlights;');
const volumeSection = (snapshot) => snapshot.sections.find((s) => s.module === 'volume');

// Waits until the latest published snapshot's volume section passes `check`.
function published(what, check, timeoutMs = 15000) {
  return waitFor(what, async () => {
    const last = (await session.execute('return window.__content.at(-1) ?? null;'));
    const section = last && volumeSection(last);
    return section && check(section) ? section : null;
  }, timeoutMs);
}

const level = (section) => section.items[0]?.slider?.value;

async function readOrigin() {
  const info = await xwininfo(notchWindow);
  origin = {
    x: Number(info.match(/Absolute upper-left X:\s+(-?\d+)/)[1]),
    y: Number(info.match(/Absolute upper-left Y:\s+(-?\d+)/)[1]),
  };
}

async function rectOf(selector) {
  return session.execute(`
    const element = document.querySelector(arguments[0]);
    if (element === null) return null;
    const r = element.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };`, [selector]);
}

// A rectangle once it has stopped moving (cards grow in as the notch opens, slowly on a
// software-rendered display).
async function settledRect(selector) {
  await waitFor('the notch\'s transitions to end', async () =>
    session.execute(`return document.getAnimations().every((a) =>
      a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity);`), 30000, 50);
  let last = await rectOf(selector);
  return waitFor(`${selector} to settle`, async () => {
    await sleep(150);
    const now = await rectOf(selector);
    const same = now !== null && last !== null && now.x === last.x && now.y === last.y
      && now.width === last.width;
    last = now;
    return same ? now : null;
  }, 30000, 0);
}

const pointer = (x, y) => run('xdotool', ['mousemove', String(Math.round(origin.x + x)),
  String(Math.round(origin.y + y))]);
const SLIDER = '.section[data-module="volume"] [data-item="volume:level"] input.slider';
const MUTE = '.section[data-module="volume"] .module-icon.icon-button';
const isOpen = () => session.execute(
  'return document.querySelector(\'.notch .list .section[data-module="volume"]\') !== null;');

// Hovers the notch until the volume's card is open and has finished growing.
async function openNotch() {
  await waitFor('the opened notch', async () => {
    if (await isOpen()) return true;
    await readOrigin();
    const notch = await rectOf('.notch-slot > .notch');
    const cx = notch.x + notch.width / 2;
    await run('xdotool', ['mousemove', String(Math.round(origin.x + cx)), String(origin.y + 300)]);
    await sleep(100);
    await pointer(cx, notch.y + notch.height / 2);
    return waitFor('the notch to open', isOpen, 1500, 50).catch(() => false);
  }, 30000, 0);
  await settledRect('.notch .list .section[data-module="volume"]');
}

async function away() {
  await run('xdotool', ['mousemove', '1900', '1060']);
  await session.execute("window.__quorvel.emit('pointer-left', null);");
  await sleep(500);
}

before(async () => {
  await startDaemon();
  await pactl('set-sink-volume', 'speakers', '50%');
  await pactl('set-sink-mute', 'speakers', '0');
  const config = path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app');
  mkdirSync(config, { recursive: true });
  // The clock (on by default) and the volume, nothing else.
  writeFileSync(path.join(config, 'config.json'), JSON.stringify({
    schemaVersion: 2,
    soundEnabled: false,
    modules: {
      'claude-code': { enabled: false },
      media: { enabled: false },
      volume: { enabled: true, replaceWindows: true },
    },
  }));
  session = await Session.start();
  notchWindow = (await waitFor('the notch window', async () => {
    for (const w of await windowsNamed('Quorvel')) {
      if ((await xprop(w, 'WM_STATE')).includes('Normal')) return [w];
    }
    return null;
  }))[0];
  await waitFor('the notch shell', async () =>
    session.execute('return document.querySelector(".notch-slot > .notch") !== null;'));
  await recordEvents();
  await readOrigin();
});

after(async () => {
  await session?.stop();
  await stopDaemon();
});

test('the volume shows the default sink\'s level', async () => {
  const section = await waitFor('the volume level', async () => {
    const found = volumeSection(await invoke('get_content', {}));
    return found?.items.length === 1 ? found : null;
  });
  const item = section.items[0];
  assert.equal(item.id, 'volume:level');
  assert.equal(item.label, '50%');
  assert.deepEqual(item.slider, { value: 50, min: 0, max: 100, step: 1, readonly: false });
  assert.equal(item.icon, 'volume_medium');
  assert.equal(item.iconAction.id, 'mute');
});

test('a volume key held by the module steps the sink', async () => {
  for (const [key, percent] of [['XF86AudioRaiseVolume', 52], ['XF86AudioLowerVolume', 50]]) {
    await run('xdotool', ['key', key]);
    await waitFor(`the sink at ${percent}%`, async () => (await sinkPercent('speakers')) === percent,
      5000);
    await published(`the level at ${percent}`, (s) => level(s) === percent);
  }
  await run('xdotool', ['key', 'XF86AudioMute']);
  await waitFor('the sink muted by the key', () => sinkMuted('speakers'), 5000);
  await published('muted by the key', (s) => s.items[0]?.label === 'Muted');
  await pactl('set-sink-mute', 'speakers', '0');
  await published('unmuted', (s) => s.items[0]?.label === '50%');
});

test('a change from outside moves the slider', async () => {
  await pactl('set-sink-volume', 'speakers', '30%');
  await published('the level set from outside', (s) => level(s) === 30);
  await openNotch();
  const shown = await session.execute('return document.querySelector(arguments[0]).value;', [SLIDER]);
  assert.equal(shown, '30');
  await sleep(1000);  // the last frame reaches the screen
  await screenCapture('volume-open');
  await away();
});

const foldedMeter = () => session.execute(
  "return document.querySelector('.notch .row.compact .meter-value')?.textContent.trim() ?? null;");

test('a change from outside spotlights the module over the clock', async () => {
  // The folded notch shows the clock, the first module, until the volume asks for it.
  await waitFor('the clock in the folded notch', async () => (await foldedMeter()) === null, 5000);
  const before = (await spotlights()).length;
  await pactl('set-sink-volume', 'speakers', '35%');
  await published('the level set from outside', (s) => level(s) === 35);
  await waitFor('the spotlight', async () =>
    (await spotlights()).slice(before).some((s) => s.module === 'volume' && s.ms === 1500), 5000);
  await waitFor('the meter in the folded notch', async () => (await foldedMeter()) === '35', 5000);
  await sleep(300);  // the folded notch has finished turning to the meter on screen
  await screenCapture('volume-folded-spotlight');
  // For a while only: then the clock again.
  await waitFor('the clock back in the folded notch', async () => (await foldedMeter()) === null,
    10000);
});

test('the slider moved with the pointer sets the sink without a spotlight', async () => {
  await openNotch();
  await sleep(1600);  // an earlier spotlight has ended
  const before = (await spotlights()).length;
  await readOrigin();
  const rect = await settledRect(SLIDER);
  const thumb = 12;
  const at = (value) => rect.x + thumb / 2 + (rect.width - thumb) * (value / 100);
  const y = rect.y + rect.height / 2;
  await pointer(at(level(volumeSection(await invoke('get_content', {})))), y);
  await run('xdotool', ['mousedown', '1']);
  for (const value of [40, 55, 70, 80]) {
    await pointer(at(value), y);
    await sleep(60);
  }
  await run('xdotool', ['mouseup', '1']);

  const value = Number(await session.execute(
    'return document.querySelector(arguments[0]).value;', [SLIDER]));
  assert.ok(Math.abs(value - 80) <= 3, `the slider is near 80, not ${value}`);
  await waitFor('the sink at the slider\'s value', async () => (await sinkPercent('speakers')) === value,
    5000);
  await published('the level set by the slider', (s) => level(s) === value);
  await sleep(800);
  assert.deepEqual((await spotlights()).slice(before), [], 'no spotlight for our own change');
});

test('mute from either side shows on the other', async () => {
  await pactl('set-sink-mute', 'speakers', '1');
  const muted = await published('muted from outside', (s) => s.items[0]?.label === 'Muted');
  assert.equal(muted.items[0].icon, 'muted');
  assert.equal(muted.items[0].iconAction.label, 'Unmute');
  await openNotch();
  await sleep(1000);
  await screenCapture('volume-muted');

  // The mute button on the card, clicked with the real pointer.
  await waitFor('the unmute click', async () => {
    await openNotch();
    await readOrigin();
    const button = await settledRect(MUTE);
    await pointer(button.x + button.width / 2, button.y + button.height / 2);
    await run('xdotool', ['click', '1']);
    return waitFor('the sink unmuted', async () => !(await sinkMuted('speakers')), 1500)
      .catch(() => false);
  }, 15000, 0);
  await published('unmuted by the click', (s) => s.items[0]?.label.endsWith('%'));
  await away();
});

test('a second sink made default is followed', async () => {
  await pactl('load-module', 'module-null-sink', 'sink_name=headphones');
  await pactl('set-sink-volume', 'headphones', '20%');
  await pactl('set-default-sink', 'headphones');
  await published('the new default sink', (s) => level(s) === 20);
  // Its own level from now on, the first sink left alone.
  const first = await sinkPercent('speakers');
  await invoke('item_action', { item: 'volume:level', action: 'set:45' });
  await waitFor('the new sink set', async () => (await sinkPercent('headphones')) === 45, 5000);
  assert.equal(await sinkPercent('speakers'), first);
});

test('without any sink the module says there is no output', async () => {
  const { stdout } = await pactl('list', 'short', 'modules');
  for (const line of stdout.split('\n')) {
    if (line.includes('module-null-sink')) await pactl('unload-module', line.split('\t')[0]);
  }
  const section = await published('the placeholder', (s) => s.items.length === 0);
  assert.equal(section.note, 'No audio output');
  await openNotch();
  await sleep(1000);
  await screenCapture('volume-no-output');
  await away();
});

test('the daemon killed and started again is found again', async () => {
  await stopDaemon();
  await published('no output while the daemon is gone', (s) => s.note === 'No audio output');
  await sleep(1000);
  await startDaemon();
  await pactl('set-sink-volume', 'speakers', '65%');
  await published('the level after reconnecting', (s) => level(s) === 65, 30000);
  const logged = await run('grep', ['-c', 'volume: lost the sound server',
    path.join(process.env.XDG_DATA_HOME, 'dev.quorvel.app', 'logs', 'quorvel.log')]);
  assert.equal(logged.stdout.trim(), '1');
});
