// A StatusNotifier host for the tray tests: our sni_watcher tool owns the watcher name on the
// session bus, reports each item that registers and reads or acts on an item's menu as a panel
// would.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { ended, run, waitFor } from './driver.mjs';

const TOOLS = process.env.QUORVEL_TOOLS;
if (!TOOLS) throw new Error('set QUORVEL_TOOLS to the folder of the test tools');
const SNI = path.join(TOOLS, 'sni_watcher');

// Runs one sni_watcher command on an item (menu, click, context, activate).
export const sni = (...args) => run(SNI, args);

export class TrayHost {
  constructor(child) {
    this.child = child;
    this.items = [];  // {bus, path} of each registration, in order
  }

  static async start() {
    const child = spawn(SNI, ['serve'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const host = new TrayHost(child);
    let ready = false;
    let buffer = '';
    // The watcher prints "ready", then one "item <bus> <path>" line per registration.
    child.stdout.on('data', (chunk) => {
      buffer += chunk;
      let end;
      while ((end = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + 1);
        if (line === 'ready') ready = true;
        const match = line.match(/^item (\S+) (\S+)$/);
        if (match) host.items.push({ bus: match[1], path: match[2] });
      }
    });
    await waitFor('the StatusNotifier watcher', () => ready);
    return host;
  }

  // The first item that registers from now on after `forget`, or since the start.
  firstItem() {
    return waitFor('the tray item to register', () => this.items[0]);
  }

  forget() {
    this.items.length = 0;
  }

  // The item's menu as dbusmenu gives it: {menu: [{id, label, …}], …}.
  async readMenu(item) {
    const { stdout } = await sni('menu', item.bus, item.path);
    return JSON.parse(stdout);
  }

  // A click on the menu entry with this label, as the panel sends it.
  async clickEntry(item, label) {
    const { menu } = await this.readMenu(item);
    const entry = menu.find((e) => e.label === label);
    assert.ok(entry, `a menu entry "${label}"`);
    await sni('click', item.bus, item.path, String(entry.id));
  }

  async stop() {
    await ended(this.child);
  }
}
