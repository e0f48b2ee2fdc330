// The settings window in each of its five languages, chosen in the General page's list. At its
// default size the notch's colour swatches stay on their row's line, and the folder paths on the
// About page wrap only after a separator, never inside a folder's name. At its smallest size no
// page, a module's included, scrolls sideways or draws a text over another or cut. Screenshots
// of the pages in every language are kept.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import {
  Session, freePort, run, secondLaunch, waitFor, windowsNamed, writeConfig,
} from './lib/driver.mjs';
import { LAYOUT_FAULTS } from './lib/layout.mjs';

const LANGUAGES = ['en', 'de', 'es', 'fr', 'ja'];
const MODULES = ['clock', 'timer', 'stopwatch', 'media', 'volume', 'companion', 'claude-code',
  'blank'];
// The modules with a page of their own.
const PANELS = ['clock', 'timer', 'media', 'volume', 'companion', 'claude-code'];
const TABLES = Object.fromEntries(LANGUAGES.map((code) => [code,
  JSON.parse(readFileSync(new URL(`../../core/i18n/tables/${code}.json`, import.meta.url), 'utf8'))]));

let session;

const query = (script, ...args) => session.execute(script, args);

async function chooseLanguage(language) {
  await openPage('general');
  await session.click(`.select option[value="${language}"]`);
  await waitFor(`the window in ${language}`, async () => {
    const state = await query('return { lang: document.documentElement.lang,' +
      ' selected: document.querySelector(".select").value };');
    if (state.lang !== language || state.selected !== language) {
      throw new Error(`lang ${state.lang}, list ${state.selected}`);
    }
    return true;
  });
}

async function openPage(page) {
  await session.click(`.nav-item[data-page="${page}"]`);
  await waitFor(`the ${page} page`, async () => {
    const current = await query('return document.querySelector(".nav-item[aria-current=page]")' +
      '?.dataset.page ?? null;');
    if (current !== page) throw new Error(`the current page is ${current}`);
    return true;
  });
  await session.executeAsync('requestAnimationFrame(() => requestAnimationFrame(arguments[0]));');
}

before(async () => {
  // A data folder deep enough that the log's path takes more than one line at the window's width.
  process.env.XDG_DATA_HOME = path.join(process.env.HOME, '.local', 'share', 'quorvel-e2e-data',
    'a-folder-whose-name-is-long');
  mkdirSync(process.env.XDG_DATA_HOME, { recursive: true });
  // Every module on, so that each has its page, and every row the display page can show but
  // the pill's gap and the screen list (one monitor here).
  const modules = Object.fromEntries(MODULES.map((id) => [id, { enabled: true }]));
  modules['claude-code'].serverPort = await freePort();
  writeConfig({ schemaVersion: 2, autoHide: true, modules });
  session = await Session.start();
  // A second launch opens the settings window of the first.
  assert.equal(await secondLaunch(), 0);
  await session.switchToSettings();
});

after(async () => {
  await session?.stop();
});

// Where each line of a path text starts, as character offsets, and the text itself.
const PATH_LINES = `
  const element = arguments[0];
  const text = element.textContent;
  const starts = [];
  let top = null;
  let offset = 0;
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    for (let i = 0; i < node.data.length; i += 1) {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      // A character just after a wrap also reports an empty box at the end of the line before.
      const box = [...range.getClientRects()].filter((r) => r.width > 0).at(-1);
      if (box === undefined) continue;
      if (top === null || box.top > top + 2) {
        starts.push(offset + i);
        top = box.top;
      }
    }
    offset += node.data.length;
  }
  return { text, starts };`;

for (const language of LANGUAGES) {
  test(`in ${language}, the colour swatches keep to one line and paths wrap at separators`,
    async () => {
      await chooseLanguage(language);
      const size = await query('return [window.innerWidth, window.innerHeight];');
      assert.deepEqual(size, [760, 560], 'the window at its default size');

      await openPage('display');
      const colours = await query(`
        const group = document.querySelector('.swatches[role=radiogroup]');
        const row = group.closest('.row');
        const box = (e) => { const r = e.getBoundingClientRect();
          return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
        return { row: box(row), label: box(row.querySelector('.row-label')),
          swatches: [...group.querySelectorAll('.swatch')].map((s) => ({
            name: s.getAttribute('aria-label') ?? s.getAttribute('title') ?? s.textContent.trim(),
            ...box(s) })) };`);
      await session.screenshot(`settings-display-${language}`);
      // Every misplaced element is named at the end, the swatches' and the paths' alike.
      const faults = [];
      assert.equal(colours.swatches.length, 9, 'default, seven presets and the custom swatch');
      const middle = (colours.label.top + colours.label.bottom) / 2;
      for (const swatch of colours.swatches) {
        if (swatch.top > middle || swatch.bottom < middle) {
          faults.push(`${swatch.name} (${swatch.top}–${swatch.bottom}) is off the label's line ` +
            `(${middle})`);
        }
        if (swatch.right > colours.row.right + 0.5 || swatch.left < colours.label.right) {
          faults.push(`${swatch.name} (${swatch.left}–${swatch.right}) is not between the ` +
            `label and the row's end (${colours.label.right}–${colours.row.right})`);
        }
      }

      await openPage('about');
      const paths = [];
      for (const element of await session.cmd('POST', '/elements',
        { using: 'css selector', value: '.path' })) {
        paths.push(await session.execute(PATH_LINES, [element]));
      }
      await session.screenshot(`settings-about-${language}`);
      assert.equal(paths.length, 2, 'the settings folder and the log');
      assert.ok(paths[1].starts.length >= 2,
        `the log's path takes more than one line: ${paths[1].text}`);
      for (const { text, starts } of paths) {
        for (const start of starts.slice(1)) {
          if (text[start - 1] !== '/') {
            faults.push(`a line of ${text} starts at "${text.slice(start)}", inside a name`);
          }
        }
      }
      assert.deepEqual(faults, []);
    });
}

// Sizes the settings window with the window manager's own request, as a user's drag does.
async function sizeWindow(width, height) {
  const titles = Object.values(TABLES).map((table) => table['settings.window_title']);
  const id = await waitFor('the settings window', async () => {
    for (const title of titles) {
      const [found] = await windowsNamed(title);
      if (found !== undefined) return found;
    }
    return null;
  });
  await run('xdotool', ['windowsize', id, String(width), String(height)]);
  await waitFor(`the window at ${width} × ${height}`, async () => {
    const size = await query('return [window.innerWidth, window.innerHeight];');
    if (size[0] !== width || size[1] !== height) {
      throw new Error(`the window is ${size.join(' × ')}`);
    }
    return true;
  });
}

// Opens a module's own page from the modules page.
async function openModule(id) {
  await openPage('modules');
  await session.click(`[data-module="${id}"] .open-settings`);
  await waitFor(`the ${id} page`, () => query(
    'return document.querySelector(".back-link") !== null && ' +
    'document.querySelector(".settings-main").scrollTop === 0;'));
  await session.executeAsync('requestAnimationFrame(() => requestAnimationFrame(arguments[0]));');
}

test('at its smallest size no page scrolls sideways, and no text overlaps another or is cut',
  async () => {
    await sizeWindow(600, 420);
    const faults = [];
    try {
      for (const language of LANGUAGES) {
        await chooseLanguage(language);
        const places = [
          ...['general', 'display', 'modules', 'companions', 'about'].map((page) =>
            [page, () => openPage(page)]),
          ...PANELS.map((id) => [`module-${id}`, () => openModule(id)]),
        ];
        for (const [place, open] of places) {
          await open();
          await session.screenshot(`settings-smallest-${place}-${language}`);
          for (const fault of await query(LAYOUT_FAULTS)) {
            faults.push(`${language}, ${place}: ${fault}`);
          }
        }
      }
    } finally {
      await sizeWindow(760, 560);
    }
    assert.deepEqual(faults, []);
  });

// The cursor resistance's six stops at the window's smallest size: each label keeps at least a
// space from the labels beside it on its line, in every language.
test('at its smallest size the window keeps the resistance stops readable', async () => {
  await sizeWindow(600, 420);
  const faults = [];
  for (const language of LANGUAGES) {
    await chooseLanguage(language);
    await openPage('display');
    const slider = `input[aria-label="${TABLES[language]['settings.resistance']}"]`;
    const stops = await waitFor('the resistance stops, laid out', async () => {
      const found = await query(`
        const notched = document.querySelector(arguments[0])?.closest('.notched');
        if (!notched) return null;
        notched.scrollIntoView({ block: 'center' });
        return [...notched.querySelectorAll('.stop')].map((stop) => {
          const r = stop.getBoundingClientRect();
          return { label: stop.textContent, left: r.left, right: r.right, top: r.top,
            bottom: r.bottom };
        });`, slider);
      return found?.length === 6 ? found : null;
    });
    await session.executeAsync('requestAnimationFrame(() => requestAnimationFrame(arguments[0]));');
    await session.screenshot(`settings-resistance-smallest-${language}`);
    // A space of the labels' font (10.5 px, monospace) is about 6 px.
    for (const [i, a] of stops.entries()) {
      for (const b of stops.slice(i + 1)) {
        const sameLine = a.top < b.bottom && b.top < a.bottom;
        const apart = Math.max(b.left - a.right, a.left - b.right);
        if (sameLine && apart < 6) {
          faults.push(`${language}: "${a.label}" and "${b.label}" are ${apart.toFixed(1)} px apart`);
        }
      }
      if (a.left < 180 || a.right > 600) {
        faults.push(`${language}: "${a.label}" (${a.left}–${a.right}) leaves the page`);
      }
    }
  }
  await sizeWindow(760, 560);
  assert.deepEqual(faults, []);
});
