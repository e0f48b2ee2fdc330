// The settings window's forms as a user fills them, with the real pointer and keyboard: a value
// out of range is answered by the program in the user's language (never by the web engine's own
// bubble) and the field shows the stored value again; the error line moves nothing under the
// pointer, covers no control and goes when asked; and a tooltip leaves with the page it
// belonged to.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  Session, freePort, geometry, run, screenCapture, secondLaunch, sleep, waitFor, windowsNamed,
  writeConfig,
} from './lib/driver.mjs';

const TABLES = Object.fromEntries(['en', 'de', 'es', 'fr', 'ja'].map((code) => [code,
  JSON.parse(readFileSync(new URL(`../../core/i18n/tables/${code}.json`, import.meta.url), 'utf8'))]));
const text = (language, key, args = {}) => TABLES[language][key].replace(/\{(\w+)\}/g,
  (whole, name) => (Object.hasOwn(args, name) ? String(args[name]) : whole));

let session;
let language = 'en';
let port;

const query = (script, ...args) => session.execute(script, args);

// The settings window's X window, found by its title in any language.
async function settingsWindow() {
  return waitFor('the settings window', async () => {
    for (const table of Object.values(TABLES)) {
      const [id] = await windowsNamed(table['settings.window_title']);
      if (id !== undefined) return id;
    }
    return null;
  });
}

// Moves the real pointer to the centre of an element of the settings page.
async function pointAt(selector) {
  const box = await waitFor(`${selector} in the page`, () => query(`
    const element = document.querySelector(arguments[0]);
    if (element === null) return null;
    element.scrollIntoView({ block: 'nearest' });
    const r = element.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`, selector));
  const origin = await geometry(await settingsWindow());
  await run('xdotool', ['mousemove', String(Math.round(origin.x + box.x)),
    String(Math.round(origin.y + box.y))]);
  return box;
}

async function clickOn(selector) {
  await pointAt(selector);
  await sleep(100);
  await run('xdotool', ['click', '1']);
}

// Replaces what a field holds by typing, as a user does: a click in it, select all, the text.
async function typeInto(selector, typed) {
  await clickOn(selector);
  await waitFor(`${selector} focused`, () =>
    query('return document.activeElement === document.querySelector(arguments[0]);', selector));
  await run('xdotool', ['key', 'ctrl+a']);
  await run('xdotool', ['type', '--delay', '30', typed]);
  await waitFor(`${selector} holding ${typed}`, async () => {
    const value = await query('return document.querySelector(arguments[0]).value;', selector);
    if (value !== typed) throw new Error(`it holds ${JSON.stringify(value)}`);
    return true;
  }, 5000);
}

async function openPage(page) {
  await clickOn(`.nav-item[data-page="${page}"]`);
  await waitFor(`the ${page} page`, () => query(
    'return document.querySelector(".nav-item[aria-current=page]")?.dataset.page === arguments[0];',
    page));
}

async function openModule(id) {
  await openPage('modules');
  await clickOn(`[data-module="${id}"] .open-settings`);
  await waitFor(`the ${id} page`, () => query('return document.querySelector(".back-link") !== null;'));
}

async function chooseLanguage(code) {
  const reply = await session.invoke('set_language', { language: code });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  await waitFor(`the window in ${code}`, () =>
    query('return document.documentElement.lang === arguments[0];', code));
  language = code;
}

const errorLine = () => query('return document.querySelector(".error-line")?.textContent ?? null;');

before(async () => {
  writeConfig({
    schemaVersion: 2,
    modules: {
      'claude-code': { serverPort: (port = await freePort()) },
      media: { enabled: false },
      timer: { enabled: true },
    },
  });
  session = await Session.start();
  assert.equal(await secondLaunch(), 0);
  await session.switchToSettings();
  // Every "invalid" event: the engine's own check fires one before it shows its bubble.
  await query(`window.__invalid = [];
    document.addEventListener('invalid', (event) => {
      window.__invalid.push(event.target.getAttribute('aria-label'));
    }, true);`);
});

after(async () => {
  await session?.stop();
});

for (const code of ['en', 'de']) {
  test(`in ${code}, a value out of range is refused in the user's language, in the error line`,
    async () => {
      await chooseLanguage(code);
      // The module, the field, what is typed, the refusal and the stored value that comes back.
      const fields = [
        ['claude-code', 'claude-code.port', '80', text(code, 'claude-code.port_range'), port],
        ['claude-code', 'claude-code.port', '70000', text(code, 'claude-code.port_range'), port],
        ['claude-code', 'claude-code.timeout', '4', text(code, 'claude-code.timeout_range'), 180],
        ['claude-code', 'claude-code.timeout', '1441', text(code, 'claude-code.timeout_range'),
          180],
        ['timer', 'timer.default', '700', text(code, 'timer.duration_range', { max: 600 }), 5],
      ];
      for (const [module, key, typed, refusal, stored] of fields) {
        await openModule(module);
        const field = `input[aria-label="${text(code, key)}"]`;
        await typeInto(field, typed);
        await run('xdotool', ['key', 'Return']);
        await waitFor(`"${refusal}" for ${typed} in ${key}`, async () => {
          const shown = await errorLine();
          if (shown !== refusal) throw new Error(`the error line shows ${JSON.stringify(shown)}`);
          return true;
        }, 5000);
        assert.deepEqual(await query('return window.__invalid;'), [],
          `the engine's own check stayed out of ${key}`);
        await waitFor(`${key} back at ${stored} after ${typed}`, async () => {
          const value = await query('return document.querySelector(arguments[0]).value;', field);
          if (value !== String(stored)) throw new Error(`it holds ${JSON.stringify(value)}`);
          return true;
        }, 5000);
        if (typed === '80' || typed === '700') {
          await session.screenshot(`settings-form-${module}-${typed}-${code}`);
        }
      }
    });
}

test('the error line moves nothing under the pointer', async () => {
  await chooseLanguage('en');
  await openModule('timer');
  const favorites = `input[aria-label="${text('en', 'timer.favorites_setting')}"]`;
  const minutes = `input[aria-label="${text('en', 'timer.default')}"]`;
  const boxes = () => query(`return arguments[0].map((selector) => {
    const r = document.querySelector(selector).getBoundingClientRect();
    return { selector, x: r.x, y: r.y, width: r.width, height: r.height }; });`,
  [favorites, minutes]);
  await typeInto(favorites, '1, 2, 3, 4, 5, 6');
  const before = await boxes();
  assert.equal(await errorLine(), null);
  // Apply with the real pointer; the refusal comes back.
  await clickOn(`form:has(${favorites}) button[type=submit]`);
  await waitFor('the refusal of six favourites', async () =>
    (await errorLine()) === text('en', 'timer.favorites_max', { max: 5 }), 5000);
  await session.screenshot('settings-error-line-favorites');
  assert.deepEqual(await boxes(), before, 'the fields stay where they were');
  // The next click, aimed at the favourites field, lands there.
  await clickOn(favorites);
  await waitFor('the favourites field focused', () =>
    query('return document.activeElement === document.querySelector(arguments[0]);', favorites),
  3000);
});

// The controls of the page that the error line lies over, by the part of each that the page
// shows: the error line covers none.
const COVERED = `
  const line = document.querySelector('.error-line')?.getBoundingClientRect();
  if (!line) return null;
  const page = document.querySelector('.settings-main').getBoundingClientRect();
  const covered = [];
  for (const control of document.querySelectorAll(
    '.settings-main :is(button, input, select, a, label)')) {
    const r = control.getBoundingClientRect();
    const left = Math.max(r.left, page.left, line.left);
    const right = Math.min(r.right, page.right, line.right);
    const top = Math.max(r.top, page.top, line.top);
    const bottom = Math.min(r.bottom, page.bottom, line.bottom);
    if (right - left > 0 && bottom - top > 0) {
      covered.push((control.getAttribute('aria-label') ?? control.textContent).trim());
    }
  }
  return covered;`;

// Types a port out of range in the Claude Code page and presses Enter: the refusal shows.
async function refusePort() {
  await openModule('claude-code');
  const field = `input[aria-label="${text(language, 'claude-code.port')}"]`;
  await typeInto(field, '80');
  await run('xdotool', ['key', 'Return']);
  await waitFor('the refusal of port 80', async () => {
    const shown = await errorLine();
    if (shown !== text(language, 'claude-code.port_range')) {
      throw new Error(`the error line shows ${JSON.stringify(shown)}`);
    }
    return true;
  }, 5000);
  return field;
}

test('the error line covers no control and goes with its close control or an edit', async () => {
  await chooseLanguage('en');
  const gone = (how) => waitFor(`the error line to go ${how}`, async () => {
    const shown = await errorLine();
    if (shown !== null) throw new Error(`it still shows ${JSON.stringify(shown)}`);
    return true;
  }, 5000);

  // The back link above the page, clicked with the real pointer while the refusal shows.
  await refusePort();
  assert.deepEqual(await query(COVERED), [], 'the controls under the error line');
  await session.screenshot('settings-error-line-port');
  await clickOn('.back-link');
  await waitFor('the modules list after a click on the back link', () =>
    query('return document.querySelector(".back-link") === null && ' +
      'document.querySelector("[data-module=claude-code]") !== null;'), 5000);

  // Its close control.
  await refusePort();
  await clickOn('.error-line-close');
  await gone('after a click on its close control');

  // The field corrected: the first key typed in it.
  const field = await refusePort();
  await clickOn(field);
  await run('xdotool', ['key', 'BackSpace']);
  await gone('once the field is edited again');
});

// GTK shows a web view's tooltip in a window of its own, which X lists as mapped while shown.
async function tooltipShown() {
  const { stdout } = await run('xwininfo', ['-root', '-children']);
  const windows = stdout.split('\n').filter((line) => /^\s+0x[0-9a-f]+ /.test(line));
  for (const line of windows) {
    const id = line.trim().split(' ')[0];
    const { stdout: info } = await run('xwininfo', ['-id', id, '-wm']).catch(() => ({ stdout: '' }));
    if (/Window type:\s*\n\s*Tooltip/i.test(info) && /Map State: IsViewable/.test(
      (await run('xwininfo', ['-id', id])).stdout)) {
      return true;
    }
  }
  return false;
}

// A click through the pointer hides the tooltip on its own; a click that does not come through
// the pointer (a driver's, an assistive tool's) changes the page under a resting pointer, and the
// tooltip of what was there must go with it.
test('a tooltip goes with the page it belonged to', async () => {
  await chooseLanguage('en');
  const gear = '[data-module="claude-code"] .open-settings';
  for (const click of ['the pointer', 'a driver']) {
    await openPage('modules');
    await pointAt(gear);
    await waitFor('the gear\'s tooltip', tooltipShown, 5000, 200);
    if (click === 'the pointer') await run('xdotool', ['click', '1']);
    else await session.click(gear);
    await waitFor('the Claude Code page', () =>
      query('return document.querySelector(".back-link") !== null;'));
    // The pointer rests: the tooltip must not stay over the new page.
    await waitFor(`the tooltip to go after a click by ${click}`, async () =>
      !(await tooltipShown()), 3000, 200);
    await screenCapture(`settings-tooltip-after-click-by-${click.replace(' ', '-')}`);
  }
});
