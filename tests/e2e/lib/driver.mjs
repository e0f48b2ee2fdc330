// A small W3C WebDriver client for WebKitWebDriver, plus helpers that look at the program from
// outside (X properties, files). Used by the end-to-end tests under scripts/e2e-env.
import { spawn, execFile } from 'node:child_process';
import { createServer } from 'node:net';
import { promisify } from 'node:util';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const execFileAsync = promisify(execFile);
// Every helper program a test runs is ended after a minute at most: a tool that hangs (an X
// query on a stuck server, say) fails its test with its name instead of holding the whole file.
const RUN_TIMEOUT_MS = 60000;
const run = (command, args = [], options = {}) =>
  execFileAsync(command, args, { timeout: RUN_TIMEOUT_MS, killSignal: 'SIGKILL', ...options })
    .catch((e) => {
      if (e.killed) e.message = `${command} ${args.join(' ')}: no answer in ${options.timeout ?? RUN_TIMEOUT_MS} ms`;
      throw e;
    });
export const BIN = process.env.QUORVEL_BIN;
export const ROOT = process.env.QUORVEL_E2E_ROOT;

if (!BIN || !ROOT) {
  throw new Error('run the end-to-end tests through scripts/e2e-env with QUORVEL_BIN set');
}

const COMMAND_TIMEOUT_MS = 60000;
// The key under which WebDriver returns an element reference.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A TCP port nobody listens on now, for a server the test starts.
export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A short text of a value for a failure message.
function describe(value) {
  let text;
  try {
    text = typeof value === 'string' ? value : JSON.stringify(value);
  } catch {
    text = String(value);
  }
  if (text === undefined) text = String(value);
  return text.length > 300 ? `${text.slice(0, 300)}…` : text;
}

// Resolves as `promise` does, or rejects once `ms` have passed, naming what it waited for.
export function within(promise, ms, what) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer in ${ms} ms from ${what}`)), ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

// Polls `fn` until it returns something truthy. Each call is bounded by the time left, so a
// check that never answers cannot hold the test past its deadline; the failure names what was
// waited for, the last value seen and the last error.
export async function waitFor(what, fn, timeoutMs = 15000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  let lastError;
  let lastValue;
  let seen = false;
  do {
    try {
      const v = await within(Promise.resolve().then(fn), Math.max(end - Date.now(), 1), what);
      if (v) return v;
      lastValue = v;
      seen = true;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() >= end) break;
    await sleep(Math.min(stepMs, Math.max(end - Date.now(), 0)));
  } while (Date.now() < end);
  const parts = [`timed out after ${timeoutMs} ms waiting for ${what}`];
  if (seen) parts.push(`last seen: ${describe(lastValue)}`);
  if (lastError) parts.push(`last error: ${lastError.message}`);
  throw new Error(parts.join('; '));
}

// The exit code of a child process, or its signal's name; a child still running after
// `timeoutMs` is killed and the wait fails naming it.
export async function exitOf(child, what, timeoutMs = 30000) {
  const done = () => child.exitCode ?? child.signalCode;
  if (done() !== null) return done();
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  try {
    return await within(exited, timeoutMs, what);
  } catch (e) {
    child.kill('SIGKILL');
    throw new Error(`${what} did not end in ${timeoutMs} ms`);
  }
}

// Ends a child we started: a polite signal first, SIGKILL if it is still there after 5 s.
export async function ended(child, signal = 'SIGTERM') {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill(signal);
  if (await Promise.race([exited.then(() => true), sleep(5000).then(() => false)])) return;
  child.kill('SIGKILL');
  await within(exited, 5000, 'a killed child process');
}

// A second launch of the program: it hands over to the running one (which shows its settings
// window) and ends. Returns its exit code.
export function secondLaunch(args = []) {
  return exitOf(spawn(BIN, args, { stdio: 'ignore' }), 'the second launch');
}

export class Session {
  constructor(driver, port, id) {
    this.driver = driver;
    this.port = port;
    this.id = id;
  }

  // `binary` is what the driver starts in place of the program: a wrapper that ends by running
  // the program with the arguments it was given.
  static async start({ args = [], binary = BIN } = {}) {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'pipe', 'pipe'] });
    // The driver passes on what the program prints: keep its end for a failure message.
    let output = '';
    const keep = (chunk) => { output = (output + chunk).slice(-4000); };
    driver.stdout.on('data', keep);
    driver.stderr.on('data', keep);
    await waitFor('WebKitWebDriver', async () => {
      const r = await fetch(`http://127.0.0.1:${port}/status`, { signal: AbortSignal.timeout(5000) });
      return r.ok;
    });
    const body = {
      capabilities: {
        alwaysMatch: {
          // The program allows automation only when given this flag by the driver, in a test build.
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
        },
      },
    };
    const r = await fetch(`http://127.0.0.1:${port}/session`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      // Starting the program and its web views; under load this takes seconds, never minutes.
      signal: AbortSignal.timeout(COMMAND_TIMEOUT_MS),
    }).catch(async (e) => {
      // Say what the program had got to, and leave none of it behind for the next test.
      const pids = await programPids();
      const log = lastLogLines(3);
      driver.kill('SIGKILL');
      for (const pid of pids) process.kill(pid, 'SIGKILL');
      throw new Error(`cannot start a session: ${e.message}; program processes: ${pids.length}; `
        + `its log ends: ${log}; the driver printed: ${output.slice(-1500)}`);
    });
    const json = await r.json();
    if (!r.ok) {
      driver.kill();
      throw new Error(`cannot start a session: ${JSON.stringify(json)}`);
    }
    return new Session(driver, port, json.value.sessionId);
  }

  async cmd(method, route, body) {
    const r = await fetch(`http://127.0.0.1:${this.port}/session/${this.id}${route}`, {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : undefined,
      body: body ? JSON.stringify(body) : undefined,
      // A page that never answers fails its test instead of holding the whole run.
      signal: AbortSignal.timeout(COMMAND_TIMEOUT_MS),
    });
    const json = await r.json();
    if (!r.ok) {
      const err = new Error(`${method} ${route}: ${json.value?.error}: ${json.value?.message}`);
      err.webdriver = json.value;
      throw err;
    }
    return json.value;
  }

  // Runs an async script; the last argument is the callback that WebDriver passes in.
  executeAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  // Sends a command through the page's bridge transport and returns {ok, value} or {ok:false, error}.
  // The shell sends a reply as its JSON text and an error text as a JSON string (so a NUL does not
  // end it); both are decoded here as the page's bridge decodes them.
  invoke(command, args = {}) {
    return this.executeAsync(
      `const [command, args, done] = arguments;
       const text = (error) => {
         const message = String(error && error.message || error);
         try {
           const decoded = JSON.parse(message);
           if (typeof decoded === 'string') return decoded;
         } catch {}
         return message;
       };
       const read = (reply) => {
         if (typeof reply === 'number') reply = window.__quorvel.take(reply);
         if (typeof reply !== 'string') return reply;
         try {
           return JSON.parse(reply);
         } catch {
           return reply;
         }
       };
       window.webkit.messageHandlers.quorvel.postMessage({ kind: 'invoke', command, args })
         .then((value) => done({ ok: true, value: read(value) }),
           (error) => done({ ok: false, error: text(error) }));`,
      [command, args],
    );
  }

  // The custom companions as the current window's page has them, in short: {id, loaded,
  // pictures (how many), error} for each; null until the page has a list. Taken as the page's own
  // store takes it: the reply of get_companions, then every "companions-changed". Watching the
  // events instead of asking again spares the program a reply for every look, a list of tens of
  // megabytes for packs at the format's limits. `light` (fixed by the page's first look) leaves
  // the definitions unread, as the page keeps them until it draws them: `loaded` is then "not
  // refused" and `pictures` is left out.
  companions({ light = false } = {}) {
    return this.executeAsync(
      `const [light, done] = arguments;
       const short = (list) => list.map((entry) => light
         ? { id: entry.id, loaded: entry.error === null, error: entry.error }
         : {
           id: entry.id, loaded: entry.definition !== null,
           pictures: entry.definition === null ? 0 : entry.definition.pictures.length, error: entry.error,
         });
       if (!window.__companionWatch) {
         const watch = { list: null, changed: false };
         window.__companionWatch = watch;
         const receiver = window.__quorvel;
         const emit = receiver.emit;
         receiver.emit = (name, payload) => {
           if (name === 'companions-changed') {
             watch.changed = true;
             watch.list = short(payload);
           }
           emit(name, payload);
         };
         window.webkit.messageHandlers.quorvel.postMessage({ kind: 'invoke', command: 'get_companions', args: {} })
           .then((reply) => {
             const text = typeof reply === 'number' ? window.__quorvel.take(reply) : reply;
             if (!watch.changed) watch.list = short(typeof text === 'string' ? JSON.parse(text) : text);
           }, () => {});
       }
       done(window.__companionWatch.list);`,
      [light],
    );
  }

  handles() {
    return this.cmd('GET', '/window/handles');
  }

  switchTo(handle) {
    return this.cmd('POST', '/window', { handle });
  }

  async findCss(selector) {
    return this.cmd('POST', '/element', { using: 'css selector', value: selector });
  }

  // A WebDriver click on the element, once it is in the page.
  async click(selector) {
    const element = await waitFor(`the element ${selector}`, () => this.findCss(selector));
    await this.cmd('POST', `/element/${element[ELEMENT]}/click`, {});
  }

  // Switches to the web view whose document is the given window ("notch" or "settings").
  async switchToWindow(label) {
    await waitFor(`the ${label} window`, async () => {
      for (const handle of await this.handles()) {
        await this.switchTo(handle);
        if (await this.execute('return document.documentElement.dataset.window;') === label) return true;
      }
      return false;
    });
  }

  // The settings window, once its first view has drawn a page title.
  async switchToSettings() {
    await this.switchToWindow('settings');
    await waitFor('the first settings view', () =>
      this.execute('return document.querySelector(".page-title") !== null;'));
  }

  async screenshot(name) {
    const b64 = await this.cmd('GET', '/screenshot');
    const dir = path.join(ROOT, 'screenshots');
    mkdirSync(dir, { recursive: true });
    const file = path.join(dir, `${name}.png`);
    writeFileSync(file, Buffer.from(b64, 'base64'));
    return file;
  }

  async stop() {
    try {
      await fetch(`http://127.0.0.1:${this.port}/session/${this.id}`, {
        method: 'DELETE', signal: AbortSignal.timeout(COMMAND_TIMEOUT_MS),
      });
    } catch {
      // the driver may already be gone
    }
    await ended(this.driver);
    // The program must be gone before the next test starts one, or it would hand over to it.
    // Ending it is the driver's job; when the driver fails at that, the harness does it.
    try {
      await waitFor('the program to end', async () => (await programPids()).length === 0, 10000);
    } catch {
      for (const pid of await programPids()) process.kill(pid, 'SIGKILL');
      await waitFor('the program to be killed', async () => (await programPids()).length === 0, 5000);
    }
  }
}

// The program's processes in this private session only: other sessions may run at once.
export async function programPids() {
  let pids = [];
  try {
    const { stdout } = await run('pgrep', ['-x', path.basename(BIN).slice(0, 15)]);
    pids = stdout.split('\n').filter(Boolean).map(Number);
  } catch {
    return [];
  }
  return pids.filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')
        .includes(`QUORVEL_E2E_ROOT=${ROOT}`);
    } catch {
      return false;
    }
  });
}

// The last lines of the program's log in this session, for failure messages.
export function lastLogLines(count) {
  try {
    const file = path.join(process.env.XDG_DATA_HOME, 'dev.quorvel.app', 'logs', 'quorvel.log');
    return readFileSync(file, 'utf8').trimEnd().split('\n').slice(-count).join(' | ');
  } catch {
    return '(no log)';
  }
}

// Leaves the program's settings file for it to find at start, as earlier runs would.
export function writeConfig(config) {
  const dir = path.join(process.env.XDG_CONFIG_HOME, 'dev.quorvel.app');
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'config.json'), JSON.stringify(config));
}

// X windows whose title is exactly the given one.
export async function windowsNamed(title) {
  try {
    const { stdout } = await run('xdotool', ['search', '--name', `^${title}$`]);
    return stdout.split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// The first shown (WM_STATE Normal) window with the given title, waited for.
export async function shownWindow(title, what = `the window "${title}"`, timeoutMs = 15000) {
  return waitFor(what, async () => {
    for (const id of await windowsNamed(title)) {
      if ((await xprop(id, 'WM_STATE')).includes('Normal')) return id;
    }
    return null;
  }, timeoutMs);
}

// The notch window once it is shown.
export const notchWindow = () => shownWindow('Quorvel', 'the notch window');

// Where a window is on the screen and how large, as X says now.
export async function geometry(windowId) {
  const info = await xwininfo(windowId);
  const field = (name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
  return {
    x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'),
    width: field('Width'), height: field('Height'),
  };
}

export async function xprop(windowId, ...props) {
  const { stdout } = await run('xprop', ['-id', windowId, ...props]);
  return stdout;
}

export async function xwininfo(windowId) {
  const { stdout } = await run('xwininfo', ['-id', windowId]);
  return stdout;
}

// Whether the web engine's own tooltip shows: GTK draws it in a window of its own, which X lists
// as mapped while shown.
export async function tooltipWindowShown() {
  const { stdout } = await run('xwininfo', ['-root', '-children']);
  for (const line of stdout.split('\n').filter((l) => /^\s+0x[0-9a-f]+ /.test(l))) {
    const id = line.trim().split(' ')[0];
    const { stdout: wm } = await run('xwininfo', ['-id', id, '-wm']).catch(() => ({ stdout: '' }));
    if (!/Window type:\s*\n\s*Tooltip/i.test(wm)) continue;
    const { stdout: info } = await run('xwininfo', ['-id', id]).catch(() => ({ stdout: '' }));
    if (/Map State: IsViewable/.test(info)) return true;
  }
  return false;
}

// Screenshot of the whole X screen (what a user sees, compositor included).
export async function screenCapture(name) {
  const dir = path.join(ROOT, 'screenshots');
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  await run('import', ['-window', 'root', file]);
  return file;
}

// The colour of one pixel of a screen capture, as ImageMagick names it.
export async function pixel(file, x, y) {
  const { stdout } = await run('convert', [file, '-crop', `1x1+${x}+${y}`, '-format', '%[pixel:p{0,0}]', 'info:']);
  return stdout.trim();
}

// The program's icon embedded in trayer (XEmbed), once the tray has given it its size: the
// window named "Quorvel" among the panel's children, whatever its class.
export async function embeddedTrayIcon() {
  const { stdout } = await run('xwininfo', ['-root', '-tree']);
  const lines = stdout.split('\n');
  const panel = lines.findIndex((l) => /"panel": \("panel" "trayer"\)/.test(l));
  if (panel < 0) return null;
  const indent = lines[panel].search(/\S/);
  for (const line of lines.slice(panel + 1)) {
    if (line.trim() && line.search(/\S/) <= indent) break;
    const icon = line.match(/(0x[0-9a-f]+) "Quorvel": \("[^"]*" "[^"]*"\)\s+(\d+)x(\d+)/);
    // Embedded first at 1x1, then given its size by the tray.
    if (icon && Number(icon[2]) >= 16 && Number(icon[3]) >= 16) {
      return { id: icon[1], width: Number(icon[2]), height: Number(icon[3]) };
    }
  }
  return null;
}

export { run };
