// The notch as a user reaches it: the real pointer moved over its window, elements found by
// where the page draws them. Coordinates given to `pointer` are in the window's own pixels.
import assert from 'node:assert/strict';
import { geometry, notchWindow, run, sleep, waitFor } from './driver.mjs';

// Runs a command through the page's bridge and fails the test when the command fails.
export async function invokeOk(session, command, args = {}) {
  const reply = await session.invoke(command, args);
  assert.equal(reply.ok, true, `${command} ${JSON.stringify(args)}: ${reply.error}`);
  return reply.value;
}

// Keeps every event the page receives under the given names, each in an array on `window`:
// `{ 'content-changed': '__content' }` keeps the published snapshots in `window.__content`.
export function recordEvents(session, arrays) {
  return session.execute(`
    const arrays = arguments[0];
    for (const array of Object.values(arrays)) window[array] = [];
    const receiver = window.__quorvel;
    const emit = receiver.emit.bind(receiver);
    receiver.emit = (name, payload) => {
      if (Object.hasOwn(arrays, name)) window[arrays[name]].push(payload);
      return emit(name, payload);
    };`, [arrays]);
}

export class Notch {
  constructor(session, window) {
    this.session = session;
    this.window = window;
    this.origin = { x: 0, y: 0 };
  }

  // The shown notch window with its page drawn.
  static async find(session) {
    const notch = new Notch(session, await notchWindow());
    await waitFor('the notch shell', () =>
      session.execute('return document.querySelector(".notch-slot > .notch") !== null;'));
    await notch.readOrigin();
    return notch;
  }

  // Where the window is on the screen now (placement may move it after it first shows).
  async readOrigin() {
    const { x, y } = await geometry(this.window);
    this.origin = { x, y };
    return this.origin;
  }

  pointer(x, y) {
    return run('xdotool', ['mousemove', String(Math.round(this.origin.x + x)),
      String(Math.round(this.origin.y + y))]);
  }

  // An element's box with its centre as x and y, or null while it is not in the page.
  rect(selector) {
    return this.session.execute(`
      const element = document.querySelector(arguments[0]);
      if (element === null) return null;
      const r = element.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2,
        left: r.x, top: r.y, width: r.width, height: r.height };`, [selector]);
  }

  transitionsRunning() {
    return this.session.execute(`return document.getAnimations().some((a) =>
      a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity);`);
  }

  // An element's box once it has stopped moving: cards slide and grow in as the notch opens.
  // `quiet` also waits for the page's transitions to end, `stillMs` asks the element to stay put
  // that long: on a loaded software-rendered display a card's growth may start late.
  async settled(selector, { stillMs = 0, quiet = stillMs > 0, timeoutMs = 5000 } = {}) {
    let last = stillMs > 0 ? null : await this.rect(selector);
    let since = Date.now();
    return waitFor(`${selector} to settle`, async () => {
      await sleep(150);
      const now = await this.rect(selector);
      const moved = now === null || last === null || now.x !== last.x || now.y !== last.y
        || now.width !== last.width || (quiet && await this.transitionsRunning());
      last = now;
      if (moved) {
        since = Date.now();
        return null;
      }
      return Date.now() - since >= stillMs ? now : null;
    }, timeoutMs, 0);
  }

  isOpen(selector = '.notch .list') {
    return this.session.execute('return document.querySelector(arguments[0]) !== null;', [selector]);
  }

  // Hovers the notch until `selector` is in the page: from below, onto the middle of the folded
  // notch, again after `tryMs` if it did not open.
  async open({ selector = '.notch .list', tryMs = 600, timeoutMs = 15000 } = {}) {
    await waitFor('the opened notch', async () => {
      if (await this.isOpen(selector)) return true;
      await this.readOrigin();
      const notch = await this.rect('.notch-slot > .notch');
      if (notch === null || notch.width === 0) return false;
      await this.pointer(notch.x, 300);
      await sleep(100);
      await this.pointer(notch.x, notch.y);
      return waitFor('the notch to open', () => this.isOpen(selector), tryMs, 50).catch(() => false);
    }, timeoutMs, 0);
  }

  // Rests the pointer on the centre of `selector` in the open notch and returns that point. The
  // cards slide in as the notch opens, and a section published late moves the rows: it aims once
  // the page hit-tests the point to the element, and again after the pointer got there, so that
  // a click there lands on it.
  async restOn(selector) {
    await waitFor(`${selector} in the open notch`, async () => {
      await this.open({ tryMs: 2000, timeoutMs: 30000 });
      return this.rect(selector);
    }, 30000, 200);
    const centre = () => this.session.execute(`
      const element = document.querySelector(arguments[0]);
      if (element === null || document.getAnimations().length > 0) return null;
      const r = element.getBoundingClientRect();
      const x = r.x + r.width / 2;
      const y = r.y + r.height / 2;
      return element.contains(document.elementFromPoint(x, y)) ? { x, y } : null;`, [selector]);
    let aimed = null;
    return waitFor(`${selector} under its own centre, and still there with the pointer on it`,
      async () => {
        aimed = await centre();
        if (aimed === null) return null;
        await this.readOrigin();
        await this.pointer(aimed.x, aimed.y);
        await sleep(150);
        const now = await centre();
        return now !== null && now.x === aimed.x && now.y === aimed.y ? now : null;
      }, 15000, 150).catch((error) => {
        throw new Error(`${error.message}; last aimed at ${JSON.stringify(aimed)}`);
      });
  }

  // The accessible name of the control the page finds at a point of the window, or null.
  controlAt(point) {
    return this.session.execute(`return document.elementFromPoint(arguments[0], arguments[1])
      ?.closest('button, input')?.getAttribute('aria-label') ?? null;`, [point.x, point.y]);
  }

  // Takes the pointer off the notch and lets the page know, as the watcher would tell it.
  async away(settleMs = 400) {
    await run('xdotool', ['mousemove', '1900', '1060']);
    await this.session.execute("window.__quorvel.emit('pointer-left', null);");
    await sleep(settleMs);
  }
}
