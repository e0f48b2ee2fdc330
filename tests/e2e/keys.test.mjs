// The media and volume keys taken over on the X server: real key presses from xdotool, a plain
// window with the focus that logs the keys it receives, and the program's key layer run on its
// own (key_probe) to take and give back groups.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { run, sleep, waitFor } from './lib/driver.mjs';

const TOOLS = process.env.QUORVEL_TOOLS ?? path.resolve('build/tests');

// A child process whose output lines are collected; it ends with the test.
function start(t, tool) {
  const child = spawn(path.join(TOOLS, tool), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let partial = '';
  child.stdout.on('data', (chunk) => {
    const text = partial + chunk.toString();
    const parts = text.split('\n');
    partial = parts.pop();
    lines.push(...parts);
  });
  t.after(() => child.kill());
  return {
    child,
    lines,
    send: (line) => child.stdin.write(`${line}\n`),
    has: (pattern) => lines.some((l) => (typeof pattern === 'string' ? l.includes(pattern) : pattern.test(l))),
    count: (pattern) => lines.filter((l) => l.includes(pattern)).length,
  };
}

const key = (name) => run('xdotool', ['key', name]);

// Presses a key and waits until one of the watchers saw it; then a short pause shows that the
// other one did not.
async function press(name, receiver, what) {
  const before = receiver.lines.length;
  await key(name);
  await waitFor(what, () => receiver.lines.length > before, 5000);
  await sleep(300);
}

describe('media and volume keys', () => {
  test('a taken group reaches the program and not the focused window; given back, it does', async (t) => {
    const window = start(t, 'key_log');
    await waitFor('the key log window to have the focus', () => window.has('ready'));
    const probe = start(t, 'key_probe');

    probe.send('take volume');
    await waitFor('the keys taken over', () => probe.has('media keys taken over'));
    await sleep(200);

    await press('XF86AudioRaiseVolume', probe, 'the raise key at the program');
    await press('XF86AudioLowerVolume', probe, 'the lower key at the program');
    await press('XF86AudioMute', probe, 'the mute key at the program');
    assert.deepEqual(probe.lines.filter((l) => l.startsWith('key ')), ['key 0', 'key 1', 'key 2']);
    assert.equal(window.count('press XF86Audio'), 0, window.lines.join('\n'));

    // The media group is not taken: its keys still go to the window, with Num Lock on too.
    await press('XF86AudioPlay', window, 'the play key at the window');
    assert.ok(window.has('press XF86AudioPlay'));

    // Taken with the lock modifiers on as well.
    probe.send('take media');
    await sleep(300);
    await key('Num_Lock');
    await press('XF86AudioNext', probe, 'the next key at the program with Num Lock on');
    await press('XF86AudioPrev', probe, 'the previous key at the program');
    await key('Num_Lock');
    assert.deepEqual(probe.lines.filter((l) => l.startsWith('key ')).slice(3), ['key 4', 'key 5']);
    assert.equal(window.count('press XF86AudioNext'), 0);

    // Stop is never taken.
    await press('XF86AudioStop', window, 'the stop key at the window');

    probe.send('give volume');
    probe.send('give media');
    await waitFor('the keys given back', () => probe.has('media keys given back'));
    await press('XF86AudioRaiseVolume', window, 'the raise key at the window again');
    assert.ok(window.has('press XF86AudioRaiseVolume'));
    assert.equal(probe.lines.filter((l) => l.startsWith('key ')).length, 5);

    // Taken again after the thread ended.
    probe.send('take volume');
    await waitFor('the keys taken over again', () => probe.count('media keys taken over') === 2);
    await sleep(200);
    await press('XF86AudioMute', probe, 'the mute key at the program again');
    probe.send('give volume');
    await waitFor('given back again', () => probe.count('media keys given back') === 2);
  });

  test('the keys are taken whatever modifiers are held, and given back the same way', async (t) => {
    const window = start(t, 'key_log');
    await waitFor('the key log window to have the focus', () => window.has('ready'));
    const probe = start(t, 'key_probe');
    probe.send('take volume');
    probe.send('take media');
    await waitFor('the keys taken over', () => probe.has('media keys taken over'));
    await sleep(300);

    const codes = () => probe.lines.filter((l) => l.startsWith('key '));
    const seen = () => `the program saw [${codes().join(', ')}], the window saw [${
      window.lines.filter((l) => l.startsWith('press ')).join(', ')}]`;
    // Each press must reach the program; the window's log tells where a lost one went.
    const cases = [
      ['shift+XF86AudioRaiseVolume', 'key 0'],
      ['ctrl+XF86AudioLowerVolume', 'key 1'],
      ['alt+XF86AudioMute', 'key 2'],
      ['super+XF86AudioPlay', 'key 3'],
      ['ctrl+shift+XF86AudioNext', 'key 4'],
      ['ctrl+alt+shift+XF86AudioPrev', 'key 5'],
    ];
    for (const [combo, code] of cases) {
      const before = codes().length;
      await key(combo);
      await waitFor(`${combo} at the program as ${code}`, () => {
        if (codes().length > before) return true;
        throw new Error(seen());
      }, 5000);
      assert.equal(codes().at(-1), code, `${combo}: ${seen()}`);
    }
    // With the lock modifiers on as well.
    await key('Num_Lock');
    await key('Caps_Lock');
    const before = codes().length;
    await key('shift+XF86AudioMute');
    await waitFor('shift and the mute key with both locks on at the program', () => {
      if (codes().length > before) return true;
      throw new Error(seen());
    }, 5000);
    await key('Num_Lock');
    await key('Caps_Lock');
    await sleep(300);
    assert.equal(window.count('press XF86Audio'), 0, seen());

    // Given back, a key with a modifier reaches the focused window again.
    probe.send('give volume');
    probe.send('give media');
    await waitFor('the keys given back', () => probe.has('media keys given back'));
    await press('ctrl+XF86AudioRaiseVolume', window, 'ctrl and the raise key at the window');
    assert.ok(window.has('press XF86AudioRaiseVolume'), seen());
    assert.equal(codes().length, cases.length + 1, seen());
  });

  test('a key another program holds stays with it', async (t) => {
    const window = start(t, 'key_log');
    await waitFor('the key log window to have the focus', () => window.has('ready'));
    const first = start(t, 'key_probe');
    first.send('take volume');
    await waitFor('the first program holding the keys', () => first.has('media keys taken over'));
    await sleep(300);

    const second = start(t, 'key_probe');
    second.send('take volume');
    await waitFor('the refusal logged', () =>
      second.has('cannot register the hotkey XF86AudioRaiseVolume: another program holds it'));

    await press('XF86AudioRaiseVolume', first, 'the key at the program that held it first');
    assert.equal(second.lines.filter((l) => l.startsWith('key ')).length, 0);
    assert.equal(window.count('press XF86Audio'), 0);
  });
});
