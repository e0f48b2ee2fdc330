// The media module in the real program against real players on the private session bus: our own
// small MPRIS player (tests/tools/mpris_player) and mpv with its MPRIS plug-in. Title, artist,
// cover and a moving position reach the notch; clicks in the open notch reach the player.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { crc32, deflateSync } from 'node:zlib';
import path from 'node:path';
import { createInterface } from 'node:readline';
import {
  BIN, ROOT, Session, programPids, run, sleep, waitFor, screenCapture, writeConfig, secondLaunch,
  exitOf, within,
} from './lib/driver.mjs';
import { Notch, invokeOk } from './lib/notch.mjs';

const TOOLS = process.env.QUORVEL_TOOLS;
let session;
let notch;
const players = [];

// Starts our test player; its stdout lines are the method calls it received.
async function startPlayer(name, args) {
  const child = spawn(path.join(TOOLS, 'mpris_player'), [name, ...args],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const player = { name, child, calls: [], ready: false };
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (line.startsWith('ready ')) player.ready = true;
    else player.calls.push(line);
  });
  player.send = (line) => child.stdin.write(`${line}\n`);
  player.quit = () => {
    const gone = exitOf(child, `player ${name} quitting`, 10000);
    player.send('quit');
    return gone;
  };
  players.push(player);
  await waitFor(`player ${name} on the bus`, () => player.ready, 5000);
  return player;
}

async function mediaItem() {
  const snapshot = await invokeOk(session, 'get_content', {});
  return snapshot.sections.find((s) => s.module === 'media')?.items[0];
}

const itemWhere = (what, check, timeoutMs = 8000) => waitFor(what, async () => {
  const item = await mediaItem();
  return item !== undefined && check(item) ? item : null;
}, timeoutMs);

// A real click on a button of the open media card, repeated until `done` holds.
async function clickButton(label, done) {
  await waitFor(`a click on ${label}`, async () => {
    await notch.open();
    const button = await notch.settled(`[data-item="media:track"] button[aria-label="${label}"]`);
    await notch.pointer(button.x, button.y);
    await run('xdotool', ['click', '1']);
    return waitFor(`${label} to arrive`, done, 2000).catch(() => false);
  }, 20000, 0);
}

before(async () => {
  writeConfig({
    schemaVersion: 2,
    soundEnabled: false,
    modules: { 'claude-code': { enabled: false }, clock: { enabled: false }, media: { enabled: true } },
  });
  session = await Session.start();
  notch = await Notch.find(session);
});

after(async () => {
  for (const player of players) player.child.kill();
  await session?.stop();
});

test('without a player the notch shows the idle item', async () => {
  const item = await itemWhere('the idle item', (i) => i.id === 'media:idle');
  assert.equal(item.title, 'No media');
  assert.equal(item.image, null);
});

test('a playing player shows its title, artist, cover and a moving position', async () => {
  const cover = path.join(ROOT, 'cover.png');
  await run('convert', ['-size', '640x480', 'gradient:#3050ff-#ff5030', cover]);
  await startPlayer('first', ['--title', 'First song', '--artist', 'Band One', '--art',
    `file://${cover}`, '--length', '200', '--position', '30', '--status', 'Playing']);

  const item = await itemWhere('the first song with its cover',
    (i) => i.title === 'First song' && i.image.startsWith('data:image/png;base64,'));
  assert.equal(item.label, 'Band One');
  assert.equal(item.tone, 'active');
  assert.deepEqual(item.actions.map((a) => a.id), ['previous', 'toggle', 'next']);
  assert.equal(item.slider.max, 200);
  assert.equal(item.slider.readonly, false);
  assert.equal(item.compact.label, 'First song \u2013 Band One');

  // The folded notch draws the cover, shrunk to 160 px on its longer side, and the text.
  const size = await waitFor('the cover in the folded notch', () => session.execute(`
    const img = document.querySelector('.notch .row.compact img.cover');
    return img && img.complete && img.naturalWidth > 0 ? [img.naturalWidth, img.naturalHeight] : null;`));
  assert.deepEqual(size, [160, 120]);
  await waitFor('the text in the folded notch', async () => (await session.execute(
    "return document.querySelector('.notch .row.compact')?.textContent ?? '';")).includes('First song'));

  // The position moves on by itself (nothing is signalled while it plays).
  const first = (await mediaItem()).slider.value;
  const later = await itemWhere('a later position', (i) => i.slider.value >= first + 2, 6000);
  assert.match(later.detail, /^0:3\d \/ 3:20$/);
  await sleep(2500);  // the folded text is bright at first, then dims: show it settled
  await screenCapture('media-folded');
});

test('play/pause, next and a seek from the open notch reach the player', async () => {
  const [player] = players;
  await notch.open();
  await notch.settled('[data-item="media:track"] .cover');
  await sleep(1000);  // the last frame reaches the screen
  await screenCapture('media-open');

  await clickButton('Pause', () => player.calls.includes('PlayPause'));
  const paused = await itemWhere('the paused track', (i) => i.dimmed && i.tone === 'neutral');
  assert.equal(paused.actions[1].label, 'Play');

  await clickButton('Next', () => player.calls.includes('Next'));
  await itemWhere('the next track', (i) => i.title === 'First song (2)');

  // A click on the middle of the position slider moves the track there.
  await waitFor('a seek from the slider', async () => {
    await notch.open();
    const slider = await notch.settled('[data-item="media:track"] input[type="range"]');
    await notch.pointer(slider.x, slider.y);
    await run('xdotool', ['click', '1']);
    return waitFor('the seek', () => player.calls.some((c) => c.startsWith('SetPosition ')), 2000)
      .catch(() => false);
  }, 20000, 0);
  const [, track, us] = player.calls.find((c) => c.startsWith('SetPosition ')).split(' ');
  assert.equal(track, '/org/quorvel/track/2');
  assert.ok(Math.abs(Number(us) - 100e6) <= 20e6, `seek to ${us} µs, about the middle`);
  await itemWhere('the new position', (i) => i.slider.value >= 80 && i.slider.value <= 120);
  await notch.away();
});

test('a second player starting to play takes over; quitting hands back and then clears', async () => {
  const [first] = players;
  first.send('status Playing');
  await itemWhere('the first player playing', (i) => i.title === 'First song (2)' && i.tone === 'active');

  const second = await startPlayer('second', ['--title', 'Second song', '--artist', 'Band Two',
    '--status', 'Paused']);
  await sleep(1000);
  assert.equal((await mediaItem()).title, 'First song (2)', 'a paused newcomer does not take over');
  second.send('status Playing');
  await itemWhere('the second player', (i) => i.title === 'Second song' && i.label === 'Band Two');

  await second.quit();
  await itemWhere('the first player again', (i) => i.title === 'First song (2)');
  await first.quit();
  await itemWhere('the idle item', (i) => i.id === 'media:idle');
});

// A player whose list of tracks has ends offers Previous and Next only where there is a track.
// A click on Next onto the last track takes Next away and brings Previous: the buttons keep
// their places, so the pointer rests on none, and a second click there reaches nothing.
test('after Next onto the last track the pointer rests on no other button', async () => {
  const player = await startPlayer('ends', ['--title', 'Ends', '--tracks', '2', '--ends', 'yes',
    '--status', 'Playing']);
  try {
    const first = await itemWhere('the first track', (i) => i.title === 'Ends');
    assert.deepEqual(first.actions.map((a) => a.id), ['toggle', 'next']);
    const point = await notch.restOn('[data-item="media:track"] button[aria-label="Next"]');
    await screenCapture('media-ends-before-next');

    await run('xdotool', ['click', '1']);
    const last = await itemWhere('the last track', (i) => i.title === 'Ends (2)');
    assert.deepEqual(last.actions.map((a) => a.id), ['previous', 'toggle']);
    let under;
    await waitFor('Previous in the open notch', async () => {
      under = await notch.controlAt(point);
      return session.execute('return document.querySelector(arguments[0]) !== null;',
        ['[data-item="media:track"] button[aria-label="Previous"]']);
    }, 5000).catch((error) => {
      throw new Error(`${error.message}; under the pointer: ${under}`);
    });
    assert.equal(await notch.controlAt(point), null, 'the control under the pointer after Next');
    await screenCapture('media-ends-after-next');

    await run('xdotool', ['click', '1']);
    await sleep(300);
    assert.deepEqual(player.calls, ['Next'], 'what the player received');
  } finally {
    await player.quit();
    await itemWhere('the idle item', (i) => i.id === 'media:idle');
    await notch.away();
  }
});

// A WAV file with a title in its INFO list, of a quiet tone.
function writeTaggedWav(file, title) {
  const rate = 8000;
  const samples = rate * 60;
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i += 1) {
    data.writeInt16LE(Math.round(2000 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2);
  }
  const name = Buffer.from(`${title}\0`);
  const padded = Buffer.concat([name, Buffer.alloc(name.length % 2)]);
  const inam = Buffer.concat([Buffer.from('INAM'), u32(name.length), padded]);
  const list = Buffer.concat([Buffer.from('LIST'), u32(4 + inam.length), Buffer.from('INFO'), inam]);
  const fmt = Buffer.alloc(24);
  fmt.write('fmt ', 0);
  fmt.writeUInt32LE(16, 4);
  fmt.writeUInt16LE(1, 8);
  fmt.writeUInt16LE(1, 10);
  fmt.writeUInt32LE(rate, 12);
  fmt.writeUInt32LE(rate * 2, 16);
  fmt.writeUInt16LE(2, 20);
  fmt.writeUInt16LE(16, 22);
  const body = Buffer.concat([Buffer.from('WAVE'), fmt, list, Buffer.from('data'), u32(data.length), data]);
  writeFileSync(file, Buffer.concat([Buffer.from('RIFF'), u32(body.length), body]));
  function u32(n) {
    const b = Buffer.alloc(4);
    b.writeUInt32LE(n);
    return b;
  }
}

test('mpv with its MPRIS plug-in shows the file\'s title and pauses from the notch', async (t) => {
  const plugin = ['/etc/mpv/scripts/mpris.so', '/usr/lib/mpv-mpris/mpris.so'].find(existsSync);
  if (plugin === undefined) {
    t.skip('mpv-mpris is not installed');
    return;
  }
  const file = path.join(ROOT, 'tone.wav');
  writeTaggedWav(file, 'Generated tone');
  const mpv = spawn('mpv', ['--no-config', `--script=${plugin}`, '--ao=null', '--no-video',
    '--loop-file=inf', '--really-quiet', file], { stdio: 'ignore' });
  players.push({ child: mpv });

  const item = await itemWhere('mpv\'s title', (i) => i.title === 'Generated tone', 15000);
  assert.equal(item.tone, 'active');
  await clickButton('Pause', async () => {
    const { stdout } = await run('dbus-send', ['--print-reply', '--dest=org.mpris.MediaPlayer2.mpv',
      '/org/mpris/MediaPlayer2', 'org.freedesktop.DBus.Properties.Get',
      'string:org.mpris.MediaPlayer2.Player', 'string:PlaybackStatus']);
    return stdout.includes('"Paused"');
  });
  await itemWhere('mpv paused', (i) => i.dimmed && i.title === 'Generated tone');
  mpv.kill();
  await itemWhere('the idle item', (i) => i.id === 'media:idle');
});

// A PNG of one colour and the given size: black and white at one bit a pixel, so a file of a few
// dozen kilobytes that a decoder turns into width × height × 3 bytes.
function onePng(side) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header[8] = 1;  // bit depth; colour type 0 (grey), no interlace
  const row = Buffer.alloc(1 + Math.ceil(side / 8), 0xff);
  row[0] = 0;  // no filter
  const rows = Buffer.alloc(row.length * side);
  for (let y = 0; y < side; y += 1) row.copy(rows, y * row.length);
  return Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

// The peak resident memory of the program's own process, in KiB, with the peak reset first.
function peakKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]);
}
const resetPeak = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, '5');

test('a cover too large to decode is no cover, as a file, a data address or over HTTPS', async () => {
  const picture = onePng(20000);
  const file = path.join(ROOT, 'huge.png');
  writeFileSync(file, picture);
  const keys = path.join(TOOLS, 'update-test');
  const server = createServer({
    cert: readFileSync(path.join(keys, 'server.pem')), key: readFileSync(path.join(keys, 'server.key')),
  }, (req, res) => {
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': picture.length });
    res.end(picture);
  });
  await within(new Promise((resolve) => server.listen(0, '127.0.0.1', resolve)), 5000,
    'the HTTPS server listening');
  const logFile = path.join(process.env.XDG_DATA_HOME, 'dev.quorvel.app', 'logs', 'quorvel.log');
  const refusals = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : '')
    .split('\n').filter((l) => l.includes('[WARN] media: no cover: the picture has 20000 x 20000 pixels'))
    .length;
  const [pid] = await programPids();
  assert.ok(pid, 'the program\'s process');
  try {
    // A data address this long still fits in one argument of the player's command line.
    const sources = [
      ['a file', `file://${file}`],
      ['a data address', `data:image/png;base64,${picture.toString('base64')}`],
      ['an HTTPS address', `https://127.0.0.1:${server.address().port}/huge.png`],
    ];
    for (const [index, [what, url]] of sources.entries()) {
      resetPeak(pid);
      const before = peakKiB(pid);
      const beforeRefusals = refusals();
      const player = await startPlayer(`huge${index}`, ['--title', `Huge cover ${index}`,
        '--art', url, '--length', '60', '--status', 'Playing']);
      // Either the refusal is logged or a cover shows up: both end the wait.
      let item;
      await waitFor(`the cover from ${what} read`, async () => {
        item = await mediaItem();
        if (item?.title === `Huge cover ${index}` && (refusals() > beforeRefusals || item.image)) {
          return true;
        }
        throw new Error(`last item "${item?.title}" with image "${(item?.image ?? '').slice(0, 40)}", ` +
          `${refusals() - beforeRefusals} refusals logged`);
      }, 30000);
      await sleep(500);  // a cover read would have been published by now
      item = await mediaItem();
      const grown = peakKiB(pid) - before;
      assert.equal(item.image, '', `no cover from ${what}`);
      assert.equal(refusals(), beforeRefusals + 1, `one refusal logged for ${what}`);
      assert.ok(grown < 64 * 1024, `the peak memory grew by ${grown} KiB for ${what}`);
      await player.quit();
      await itemWhere('the idle item', (i) => i.id === 'media:idle');
    }
  } finally {
    server.close();
  }
});

const foldedText = () => session.execute(
  "return document.querySelector('.notch .row.compact')?.textContent ?? '';");

test('a new track from the player is spotlighted over the clock', async () => {
  // The clock on too, ahead of the media: the folded notch shows it while nothing happens.
  await secondLaunch();  // a second launch opens the settings
  await session.switchToWindow('settings');
  const enabled = await session.invoke('set_module_enabled', { id: 'clock', enabled: true });
  assert.equal(enabled.ok, true, JSON.stringify(enabled));
  await session.switchToWindow('notch');
  await session.execute(`
    window.__spotlights = [];
    const receiver = window.__quorvel;
    const emit = receiver.emit.bind(receiver);
    receiver.emit = (name, payload) => {
      if (name === 'spotlight') window.__spotlights.push(payload);
      return emit(name, payload);
    };`);
  const spotlights = () => session.execute('return window.__spotlights;');

  const player = await startPlayer('third', ['--title', 'Morning', '--artist', 'Band Three',
    '--length', '180', '--status', 'Playing']);
  await itemWhere('the third player', (i) => i.title === 'Morning');
  await notch.away();
  const clockShown = async () => /\d:\d\d/.test(await foldedText());
  await waitFor('the clock in the folded notch', clockShown, 10000);

  const before = (await spotlights()).length;
  player.send('title Evening');
  await itemWhere('the new title', (i) => i.title === 'Evening');
  await waitFor('the spotlight', async () =>
    (await spotlights()).slice(before).some((s) => s.module === 'media' && s.ms === 3000), 5000);
  await waitFor('the new track in the folded notch', async () =>
    (await foldedText()).includes('Evening'), 5000);
  await sleep(300);  // the folded notch has finished turning to the track on screen
  await screenCapture('media-folded-spotlight');
  // A change of the playing state alone is not news.
  const after = (await spotlights()).length;
  player.send('status Paused');
  await itemWhere('the paused track', (i) => i.dimmed);
  await sleep(1000);
  assert.equal((await spotlights()).length, after, 'no spotlight for a pause');
  await waitFor('the clock back in the folded notch', clockShown, 10000);
  await player.quit();
});
