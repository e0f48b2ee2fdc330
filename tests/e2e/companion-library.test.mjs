// The companions page of the settings window with the real program: a pack imported through
// the page (the test answers the file dialog as a user would), a broken pack dropped into the
// folder by hand showing its reason after a refresh, a delete that takes two clicks, and reload
// and delete answering only once the list holds their change.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { BIN, Session, run, screenCapture, sleep, waitFor, secondLaunch, xprop } from './lib/driver.mjs';
import { png, writeHeavyPack } from './lib/pack.mjs';

const CONFIG_DIR = path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app');
const LIBRARY = path.join(CONFIG_DIR, 'companions');

let session;

const query = (script, ...args) => session.execute(script, args);

const rows = () => query(`return [...document.querySelectorAll('.custom-companion')].map((row) => ({
  id: row.dataset.companionRow,
  name: row.querySelector('.custom-name').textContent,
  error: row.querySelector('.error-text')?.textContent ?? null,
  drawn: row.querySelector('.companion svg') !== null,
  button: row.querySelector('.delete').textContent,
}));`);

before(async () => {
  mkdirSync(CONFIG_DIR, { recursive: true });
  writeFileSync(path.join(CONFIG_DIR, 'config.json'), JSON.stringify({
    schemaVersion: 2, modules: { companion: { enabled: true } },
  }));
  session = await Session.start();
  assert.equal(await secondLaunch(), 0);
  await session.switchToSettings();
  await session.click('.nav-item[data-page="companions"]');
  await waitFor('the companions page', () =>
    query('return document.querySelector(".companion-tiles") !== null;'));
});

after(async () => {
  await session?.stop();
});

test('the page shows the four built-in companions moving, and no custom one yet', async () => {
  const state = await query(`return {
    tiles: [...document.querySelectorAll('.companion-tile')].map((t) => t.textContent.trim()),
    playing: document.querySelectorAll('.companion-tile svg.playing').length,
    empty: document.body.textContent.includes('No imported companion.'),
  };`);
  assert.deepEqual(state, { tiles: ['Molf', 'Bloop', 'Bit', 'Miso'], playing: 4, empty: true });
  await session.screenshot('companions-page');
});

// A pack made by the test: a zip holding companion.json and a two-picture sheet.
async function pixelPack() {
  const work = mkdtempSync(path.join(tmpdir(), 'pack-'));
  writeFileSync(path.join(work, 'companion.json'), JSON.stringify({
    name: 'Pixel', frameWidth: 24, frameHeight: 16,
    animations: { neutral: { frames: [0] }, active: { frames: ['0-1'], fps: 4 } },
  }));
  writeFileSync(path.join(work, 'sheet.png'),
    png(48, 16, (x, y) => y > 3 && y < 13 && (x % 24) > 4 + (x >= 24 ? 2 : 0) && (x % 24) < 19));
  const zip = path.join(work, 'pixel.zip');
  await run('zip', ['-j', '-q', zip, path.join(work, 'companion.json'), path.join(work, 'sheet.png')]);
  return zip;
}

// The first window whose title begins with `title`, waited for (a failed search is what the
// wait reports when it gives up).
const dialogNamed = (title) => waitFor(`the dialog "${title}"`, async () => {
  const { stdout } = await run('xdotool', ['search', '--name', `^${title}`]);
  return stdout.trim().split('\n').filter(Boolean)[0] ?? null;
});

// The title of the window that `dialog` is transient for, with what xprop said.
async function ownerOf(dialog) {
  const transient = await xprop(dialog, 'WM_TRANSIENT_FOR');
  const owner = transient.match(/window id # (0x[0-9a-f]+)/i)?.[1];
  if (!owner) return `no owner (${transient.trim()})`;
  return (await xprop(owner, '_NET_WM_NAME')).match(/= "(.*)"/)?.[1] ?? `window ${owner} without a title`;
}

// Clicks "Add" and answers the file dialog as a user would: a path typed into it, then Enter.
async function importThroughDialog(file, capture) {
  await session.click('[data-action="add"]');
  const dialog = await dialogNamed('Add a companion');
  // It belongs to the window that asked, which it stays above.
  assert.equal(await ownerOf(dialog), 'Quorvel settings');
  await run('xdotool', ['windowactivate', '--sync', dialog]).catch(() => {});
  await sleep(500);
  await run('xdotool', ['key', 'ctrl+l']);
  await sleep(400);
  await run('xdotool', ['type', '--delay', '20', file]);
  await sleep(500);
  if (capture) await screenCapture(capture);
  await run('xdotool', ['key', 'Return']);
}

const statusText = () => query('return document.querySelector(\'[role="status"]\')?.textContent ?? null;');

test('a pack picked in the file dialog is imported and listed', async () => {
  const zip = await pixelPack();
  await importThroughDialog(zip, 'companions-import-dialog');

  await waitFor('the added status', () => statusText().then((text) => text === 'Pixel added'));
  const listed = await waitFor('the imported row', async () => (await rows()).find((r) => r.name === 'Pixel'));
  assert.equal(listed.error, null);
  assert.equal(listed.drawn, true);
  // The companion module now offers it.
  const view = await session.invoke('get_settings');
  const companion = view.value.modules.find((m) => m.id === 'companion');
  assert.ok(companion.settings.companions.some((c) => c.id === listed.id && c.name === 'Pixel'));
});

test('a refused folder pack shows its whole reason, even a sheet name holding a NUL', async () => {
  const work = mkdtempSync(path.join(tmpdir(), 'pack-'));
  writeFileSync(path.join(work, 'companion.json'), JSON.stringify({
    name: 'Cut', frameWidth: 24, frameHeight: 16, sheet: 'sheet.png\u0000.txt',
    animations: { neutral: { frames: [0] }, active: { frames: [0] } },
  }));
  writeFileSync(path.join(work, 'sheet.png'), png(24, 16, () => true));
  await importThroughDialog(path.join(work, 'companion.json'));
  const shown = await waitFor('the refusal', () =>
    query(`const status = document.querySelector('[role="status"]');
           return status?.classList.contains('error-text') ? status.textContent : null;`));
  assert.equal(shown, 'The sheet sheet.png\u0000.txt is missing');
  await session.screenshot('companions-import-refused');
  assert.equal((await rows()).some((r) => r.name === 'Cut'), false);
});

test('the template is saved through a dialog that belongs to the settings window', async () => {
  const target = path.join(mkdtempSync(path.join(tmpdir(), 'template-')), 'mine.zip');
  await session.click('[data-action="export"]');
  const dialog = await dialogNamed('Export a template');
  assert.equal(await ownerOf(dialog), 'Quorvel settings');
  await run('xdotool', ['windowactivate', '--sync', dialog]).catch(() => {});
  await sleep(500);
  // The name field has the focus with the proposed name: a whole path replaces it.
  await run('xdotool', ['key', 'ctrl+a']);
  await run('xdotool', ['type', '--delay', '20', target]);
  await sleep(300);
  await run('xdotool', ['key', 'Return']);
  // Until it is written, the read's error is what the wait reports.
  const saved = await waitFor(`the template at ${target}`, () => readFileSync(target));
  assert.equal(saved.subarray(0, 4).toString('latin1'), 'PK\x03\x04');
});

test('a broken pack dropped into the folder shows its reason after a refresh', async () => {
  mkdirSync(LIBRARY, { recursive: true });
  writeFileSync(path.join(LIBRARY, 'broken.zip'), 'this is not a zip archive');
  // What the window does each time it regains the focus.
  assert.equal((await session.invoke('reload_companions')).ok, true);
  const broken = await waitFor('the broken row', async () => (await rows()).find((r) => r.name === 'broken.zip'));
  assert.equal(broken.error, 'This .zip file cannot be read');
  assert.equal(broken.drawn, false);
  assert.equal(await query(`return document.querySelector('[data-companion-row="custom:broken.zip"] .companion-box').disabled;`), true);
  await session.screenshot('companions-page-library');
});

test('delete asks for a second click, then removes the pack', async () => {
  const pixel = (await rows()).find((r) => r.name === 'Pixel');
  const button = `[data-companion-row="${pixel.id}"] .delete`;
  await session.click(button);
  assert.equal((await rows()).find((r) => r.id === pixel.id).button, 'Confirm');
  await session.click(button);
  await waitFor('the row gone', async () => !(await rows()).some((r) => r.id === pixel.id));
  assert.deepEqual((await rows()).map((r) => r.name), ['broken.zip']);
});

test('reload and delete answer once the list holds their change, however long the packs take', async () => {
  const listed = async () => (await session.invoke('get_companions')).value.map((entry) => entry.id);
  writeHeavyPack(LIBRARY, 'heavy', 'neutral');
  assert.equal((await session.invoke('reload_companions')).ok, true);
  assert.deepEqual(await listed(), ['custom:broken.zip', 'custom:heavy']);
  assert.equal((await session.invoke('delete_companion', { id: 'custom:heavy' })).ok, true);
  assert.deepEqual(await listed(), ['custom:broken.zip']);
});
