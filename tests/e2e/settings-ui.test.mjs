// The settings window as a user meets it: opened by a second launch or after a crash, its pages
// in both themes, controls that change "config.json", and the crash card's report reaching the
// clipboard.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { BIN, Session, pixel, screenCapture, sleep, waitFor, secondLaunch } from './lib/driver.mjs';

const PAGES = ['general', 'display', 'modules', 'companions', 'about'];
const configFile = () => path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app', 'config.json');
const logDir = () => path.join(process.env.XDG_DATA_HOME, 'dev.quorvel.app', 'logs');

function readConfig() {
  return existsSync(configFile()) ? JSON.parse(readFileSync(configFile(), 'utf8')) : {};
}

function query(session, script, ...args) {
  return session.execute(script, args);
}

async function openPage(session, page) {
  await session.click(`.nav-item[data-page="${page}"]`);
  await waitFor(`the ${page} page`, () =>
    query(session, 'return document.querySelector(`.nav-item[data-page="${arguments[0]}"]`)' +
      '.getAttribute("aria-current") === "page";', page));
}

async function chooseAppearance(session, appearance) {
  await openPage(session, 'display');
  await session.click(`.segment[data-value="${appearance}"]`);
  await waitFor(`the appearance ${appearance}`, () => query(session,
    'return document.querySelector(`.segment[data-value="${arguments[0]}"]`)' +
    '.getAttribute("aria-checked") === "true";', appearance));
  if (appearance !== 'system') {
    await waitFor(`the ${appearance} theme`, () => query(session,
      'return document.documentElement.dataset.theme === arguments[0];', appearance));
  }
}

async function screenshotPages(session, theme) {
  for (const page of PAGES) {
    await openPage(session, page);
    // Let the web view paint the page before it is captured.
    await session.executeAsync('requestAnimationFrame(() => requestAnimationFrame(arguments[0]));');
    await session.screenshot(`settings-${theme}-${page}`);
    // A long page is also captured at its end.
    const scrolled = await query(session, `const main = document.querySelector('.settings-main');
      main.scrollTop = main.scrollHeight;
      return main.scrollTop > 0;`);
    if (scrolled) {
      await session.executeAsync('requestAnimationFrame(() => requestAnimationFrame(arguments[0]));');
      await session.screenshot(`settings-${theme}-${page}-end`);
      await query(session, 'document.querySelector(".settings-main").scrollTop = 0;');
    }
  }
}

describe('the settings window opened by a second launch', () => {
  let session;

  before(async () => {
    session = await Session.start();
    assert.equal(await secondLaunch(), 0);
    await session.switchToSettings();
  });

  after(async () => {
    await session?.stop();
  });

  test('starts on the general page with every page in the navigation', async () => {
    const state = await query(session, `return {
      pages: [...document.querySelectorAll('.nav-item')].map((b) => b.dataset.page),
      current: document.querySelector('.nav-item[aria-current="page"]').dataset.page,
      error: document.querySelector('.error-line')?.textContent ?? null,
      selectable: getComputedStyle(document.body).webkitUserSelect ||
        getComputedStyle(document.body).userSelect,
    };`);
    assert.deepEqual(state.pages, PAGES);
    assert.equal(state.current, 'general');
    assert.equal(state.error, null);
    assert.equal(state.selectable, 'text');
  });

  test('changing the edge changes config.json and the view', async () => {
    await openPage(session, 'display');
    await session.click('.segment[data-value="left"]');
    await waitFor('the edge in config.json', () => readConfig().placement?.edge === 'left');
    await waitFor('the edge in the view', () =>
      query(session, 'return document.querySelector(\'.segment[data-value="left"]\')' +
        '.getAttribute("aria-checked") === "true";'));
    const view = await session.invoke('get_settings');
    assert.equal(view.value.edge, 'left');
    // Where the notch was at the top, and on its way down the left, the desktop shows again.
    await sleep(1000);
    const shot = await screenCapture('settings-edge-left');
    const ground = await pixel(shot, 1900, 1060);
    for (const [x, y] of [[960, 10], [350, 330], [200, 450], [100, 520]]) {
      assert.equal(await pixel(shot, x, y), ground, `something is left drawn at ${x},${y}`);
    }
    await session.click('.segment[data-value="top"]');
    await waitFor('the edge back at the top', () => readConfig().placement?.edge === 'top');
  });

  test('changing the gap changes config.json and the view', async () => {
    await openPage(session, 'display');
    await session.click('.segment[data-value="pill"]');
    await waitFor('the pill style', () => readConfig().placement?.style === 'pill');
    await waitFor('the gap slider', () => session.findCss('input[type="range"][min="4"]'));
    // A slider dragged to 25 and released.
    await query(session, `const slider = document.querySelector('input[type="range"][min="4"]');
      slider.value = '25';
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      slider.dispatchEvent(new Event('change', { bubbles: true }));`);
    await waitFor('the gap in config.json', () => readConfig().placement?.gap === 25);
    const view = await session.invoke('get_settings');
    assert.equal(view.value.gap, 25);
    assert.equal(await query(session,
      'return document.querySelector(\'input[type="range"][min="4"]\').value;'), '25');
    await session.click('.segment[data-value="notch"]');
    await waitFor('the notch style', () => readConfig().placement?.style === 'notch');
  });

  test("a module's enabled switch changes config.json and the view", async () => {
    await openPage(session, 'modules');
    const selector = 'li[data-module="stopwatch"] [role="switch"]';
    const before = await query(session,
      `return document.querySelector('${selector}').getAttribute('aria-checked') === 'true';`);
    await session.click(selector);
    await waitFor('the module in config.json',
      () => readConfig().modules?.stopwatch?.enabled === !before);
    await waitFor('the switch redrawn', () => query(session,
      `return document.querySelector('${selector}').getAttribute('aria-checked') === '${!before}';`));
    const view = await session.invoke('get_settings');
    assert.equal(view.value.modules.find((m) => m.id === 'stopwatch').enabled, !before);
  });

  test('dragging a card two places down sends the new order', async () => {
    await openPage(session, 'modules');
    const ids = () => query(session,
      'return [...document.querySelectorAll(".module-card")].map((c) => c.dataset.module);');
    const before = await ids();
    const grip = await session.findCss('.module-card:first-child .grip');
    const span = await query(session, `const cards = document.querySelectorAll('.module-card');
      return cards[1].getBoundingClientRect().top - cards[0].getBoundingClientRect().top;`);
    const steps = [0.5, 1, 1.5, 2].map((k) => ({
      type: 'pointerMove', duration: 50, origin: 'pointer', x: 0, y: Math.round(span / 2),
    }));
    await session.cmd('POST', '/actions', {
      actions: [{
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, origin: grip, x: 0, y: 0 },
          { type: 'pointerDown', button: 0 },
          ...steps,
          { type: 'pointerUp', button: 0 },
        ],
      }],
    });
    const expected = [before[1], before[2], before[0], ...before.slice(3)];
    await waitFor('the order in config.json', () =>
      JSON.stringify(readConfig().moduleOrder?.slice(0, 3)) === JSON.stringify(expected.slice(0, 3)));
    await waitFor('the cards in their new order', async () =>
      JSON.stringify(await ids()) === JSON.stringify(expected));
  });

  test('every page in the light and the dark theme', async () => {
    await chooseAppearance(session, 'light');
    await screenshotPages(session, 'light');
    await chooseAppearance(session, 'dark');
    assert.equal(readConfig().appearance, 'dark');
    await screenshotPages(session, 'dark');
    await chooseAppearance(session, 'system');
  });

  test('draws Japanese with real glyphs, not empty boxes', async () => {
    assert.equal((await session.invoke('set_language', { language: 'ja' })).ok, true);
    await waitFor('the window in Japanese', () =>
      query(session, 'return document.documentElement.lang === "ja";'));
    // Two different characters in the page's own font: without a font that has them, both come
    // out as the same empty box.
    const drawn = await query(session, `
      const canvas = document.createElement('canvas');
      canvas.width = 48;
      canvas.height = 48;
      const context = canvas.getContext('2d');
      const family = getComputedStyle(document.querySelector('.page-title')).fontFamily;
      const draw = (text) => {
        context.clearRect(0, 0, 48, 48);
        context.font = '32px ' + family;
        context.fillText(text, 4, 38);
        return Array.from(context.getImageData(0, 0, 48, 48).data).join(',');
      };
      return [draw('設'), draw('定'), document.querySelector('.page-title').textContent];`);
    await session.screenshot('settings-japanese');
    assert.match(drawn[2], /[\u3040-\u30ff\u4e00-\u9fff]/);
    assert.notEqual(drawn[0], drawn[1], 'two kanji drawn alike: no font has them');
    assert.equal((await session.invoke('set_language', { language: null })).ok, true);
  });
});

describe('the settings window after a crash', () => {
  let session;
  const crash = {
    at: '2026-03-01T10:20:30+01:00',
    version: '0.1.4',
    thread: 'main',
    location: 'core/app/app.cpp:42',
    message: 'the end-to-end test crashed it',
  };

  before(async () => {
    mkdirSync(logDir(), { recursive: true });
    writeFileSync(path.join(logDir(), 'quorvel.crash'), JSON.stringify(crash));
    session = await Session.start();
    // The program opens the window by itself when the previous run crashed.
    await session.switchToSettings();
  });

  after(async () => {
    await session?.stop();
  });

  test('shows the crash card, copies the report to the clipboard and dismisses it', async () => {
    await waitFor('the crash card', () => session.findCss('.crash-card'));
    await session.screenshot('settings-crash-card');
    const report = await session.invoke('crash_report');
    assert.equal(report.ok, true, JSON.stringify(report));
    assert.match(report.value, /the end-to-end test crashed it/);

    const label = 'return document.querySelector(".crash-card .copy-report").textContent;';
    const copyLabel = await query(session, label);
    await session.click('.crash-card .copy-report');
    // The button says the report was copied, and no error line says it could not be.
    await waitFor('the copied mark', async () => (await query(session, label)) !== copyLabel);
    assert.equal(await query(session, 'return document.querySelector(".error-line");'), null);

    // Paste the clipboard into a text box, as a user would into a message.
    await query(session, `const box = document.createElement('textarea');
      box.id = 'paste-probe';
      document.body.append(box);
      box.focus();`);
    await session.cmd('POST', '/actions', {
      actions: [{
        type: 'key',
        id: 'keyboard',
        actions: [
          { type: 'keyDown', value: '\uE009' },
          { type: 'keyDown', value: 'v' },
          { type: 'keyUp', value: 'v' },
          { type: 'keyUp', value: '\uE009' },
        ],
      }],
    });
    const pasted = await waitFor('the pasted report', () =>
      query(session, 'return document.getElementById("paste-probe").value || null;'));
    assert.equal(pasted, report.value);
    await query(session, 'document.getElementById("paste-probe").remove();');

    await session.click('.crash-card .dismiss');
    await waitFor('the card gone', () =>
      query(session, 'return document.querySelector(".crash-card") === null;'));
  });
});
