// The volume module against a real PulseAudio daemon started here, in the private session: the
// level changed from outside moves the slider and spotlights the module, the slider moved with
// the real pointer sets the sink without a spotlight, mute from either side, a new default sink
// followed, no sink at all, and the daemon killed and started again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, openSync } from 'node:fs';
import path from 'node:path';
import {
  Session, ROOT, run, sleep, waitFor, screenCapture, writeConfig, ended,
} from './lib/driver.mjs';
import { Notch, invokeOk, recordEvents } from './lib/notch.mjs';

const RUNTIME = process.env.XDG_RUNTIME_DIR;
let session;
let daemon = null;
let notch;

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
  await ended(daemon, 'SIGKILL');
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

const SLIDER = '.section[data-module="volume"] [data-item="volume:level"] input.slider';
const MUTE = '.section[data-module="volume"] .module-icon.icon-button';
const CARD = '.notch .list .section[data-module="volume"]';

// Hovers the notch until the volume's card is open and has finished growing.
async function openNotch() {
  await notch.open({ selector: CARD, tryMs: 1500, timeoutMs: 30000 });
  await notch.settled(CARD, { quiet: true, timeoutMs: 30000 });
}

before(async () => {
  await startDaemon();
  await pactl('set-sink-volume', 'speakers', '50%');
  await pactl('set-sink-mute', 'speakers', '0');
  // The clock (on by default) and the volume, nothing else.
  writeConfig({
    schemaVersion: 2,
    soundEnabled: false,
    modules: {
      'claude-code': { enabled: false },
      media: { enabled: false },
      volume: { enabled: true, replaceWindows: true },
    },
  });
  session = await Session.start();
  notch = await Notch.find(session);
  await recordEvents(session, { 'content-changed': '__content', spotlight: '__spotlights' });
});

after(async () => {
  await session?.stop();
  await stopDaemon();
});

test('the volume shows the default sink\'s level', async () => {
  const section = await waitFor('the volume level', async () => {
    const found = volumeSection(await invokeOk(session, 'get_content', {}));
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
  await notch.away(500);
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
  await notch.readOrigin();
  const rect = await notch.settled(SLIDER, { quiet: true, timeoutMs: 30000 });
  const thumb = 12;
  const at = (value) => rect.left + thumb / 2 + (rect.width - thumb) * (value / 100);
  const y = rect.y;
  await notch.pointer(at(level(volumeSection(await invokeOk(session, 'get_content', {})))), y);
  await run('xdotool', ['mousedown', '1']);
  for (const value of [40, 55, 70, 80]) {
    await notch.pointer(at(value), y);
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
    await notch.readOrigin();
    const button = await notch.settled(MUTE, { quiet: true, timeoutMs: 30000 });
    await notch.pointer(button.x, button.y);
    await run('xdotool', ['click', '1']);
    return waitFor('the sink unmuted', async () => !(await sinkMuted('speakers')), 1500)
      .catch(() => false);
  }, 15000, 0);
  await published('unmuted by the click', (s) => s.items[0]?.label.endsWith('%'));
  await notch.away(500);
});

test('a second sink made default is followed', async () => {
  await pactl('load-module', 'module-null-sink', 'sink_name=headphones');
  await pactl('set-sink-volume', 'headphones', '20%');
  await pactl('set-default-sink', 'headphones');
  await published('the new default sink', (s) => level(s) === 20);
  // Its own level from now on, the first sink left alone.
  const first = await sinkPercent('speakers');
  await invokeOk(session, 'item_action', { item: 'volume:level', action: 'set:45' });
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
  await notch.away(500);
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
