// Which HTTPS servers a test build takes covers from. It trusts what a release build trusts (the
// system's authorities) and, beside them, the certificate of its own test server; nothing else.
// The system's authorities are made here: the program runs in a mount namespace of its own where
// /etc/ssl/certs holds a bundle with one authority the test made, the file libcurl reads by
// default. Nothing outside that namespace sees it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { BIN, ROOT, Session, run, waitFor, within, exitOf, writeConfig } from './lib/driver.mjs';
import { invokeOk } from './lib/notch.mjs';
import { png } from './lib/pack.mjs';

const TOOLS = process.env.QUORVEL_TOOLS;
const WORK = path.join(ROOT, 'trust');
let session;
const servers = [];
const players = [];

const openssl = (args) => run('openssl', args, { cwd: WORK });

// A key and a certificate for 127.0.0.1, signed by `authority` or by itself.
async function certificate(name, authority) {
  const subject = ['-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'];
  if (!authority) {
    await openssl(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
      '-nodes', '-days', '2', ...subject, '-keyout', `${name}.key`, '-out', `${name}.pem`]);
  } else {
    await openssl(['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      ...subject, '-keyout', `${name}.key`, '-out', `${name}.csr`]);
    writeFileSync(path.join(WORK, `${name}.ext`), 'subjectAltName=IP:127.0.0.1\n');
    await openssl(['x509', '-req', '-in', `${name}.csr`, '-CA', `${authority}.pem`, '-CAkey',
      `${authority}.key`, '-CAcreateserial', '-days', '2', '-extfile', `${name}.ext`, '-out', `${name}.pem`]);
  }
  return { cert: readFileSync(path.join(WORK, `${name}.pem`)), key: readFileSync(path.join(WORK, `${name}.key`)) };
}

// An HTTPS server on loopback answering every request with the picture.
async function coverServer(tls) {
  const picture = png(4, 4, () => true);
  const server = createServer(tls, (req, res) => {
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': picture.length });
    res.end(picture);
  });
  await within(new Promise((resolve) => server.listen(0, '127.0.0.1', resolve)), 5000,
    'an HTTPS server listening');
  servers.push(server);
  return `https://127.0.0.1:${server.address().port}/cover.png`;
}

async function startPlayer(name, args) {
  const child = spawn(path.join(TOOLS, 'mpris_player'), [name, ...args],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const player = { child, ready: false };
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (line.startsWith('ready ')) player.ready = true;
  });
  player.quit = () => {
    const gone = exitOf(child, `player ${name} quitting`, 10000);
    child.stdin.write('quit\n');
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

const LOG = path.join(process.env.XDG_DATA_HOME, 'dev.quorvel.app', 'logs', 'quorvel.log');
const refusals = () => (existsSync(LOG) ? readFileSync(LOG, 'utf8') : '')
  .split('\n').filter((l) => l.includes('[WARN] media: no cover')).length;

before(async () => {
  mkdirSync(WORK, { recursive: true });
  // The system's authorities: one made here, in the bundle libcurl reads by default.
  await openssl(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', '2', '-subj', '/CN=Quorvel test system authority', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign', '-keyout', 'authority.key', '-out', 'authority.pem']);
  const system = path.join(WORK, 'system-certs');
  mkdirSync(system, { recursive: true });
  writeFileSync(path.join(system, 'ca-certificates.crt'), readFileSync(path.join(WORK, 'authority.pem')));
  // The program in its own mount namespace, with that folder as /etc/ssl/certs. The user
  // namespace maps the user to itself, so the session bus and the X server know it as before.
  const wrapper = path.join(WORK, 'quorvel-with-system-certs');
  writeFileSync(wrapper, `#!/bin/sh
exec unshare --map-current-user --mount sh -c 'mount --bind "$0" /etc/ssl/certs && exec "$@"' \\
  '${system}' '${BIN}' "$@"
`);
  chmodSync(wrapper, 0o755);
  writeConfig({
    schemaVersion: 2,
    soundEnabled: false,
    modules: { 'claude-code': { enabled: false }, clock: { enabled: false }, media: { enabled: true } },
  });
  session = await Session.start({ binary: wrapper });
});

after(async () => {
  for (const player of players) player.child.kill();
  for (const server of servers) server.close();
  await session?.stop();
});

test('covers come over HTTPS from servers the system trusts and from the test server, from no other', async () => {
  const keys = path.join(TOOLS, 'update-test');
  const cases = [
    ['a server a system authority vouches for', await certificate('system-signed', 'authority'), true],
    ['the test server', {
      cert: readFileSync(path.join(keys, 'server.pem')), key: readFileSync(path.join(keys, 'server.key')),
    }, true],
    ['a server nobody vouches for', await certificate('unknown'), false],
  ];
  for (const [index, [what, tls, shown]] of cases.entries()) {
    const url = await coverServer(tls);
    const before = refusals();
    const player = await startPlayer(`trust${index}`, ['--title', `Trust ${index}`, '--art', url,
      '--length', '60', '--status', 'Playing']);
    // Either a cover shows up or its refusal is logged: both end the wait.
    let item;
    await waitFor(`the cover from ${what}`, async () => {
      item = await mediaItem();
      if (item?.title === `Trust ${index}` && (item.image || refusals() > before)) return true;
      throw new Error(`last item "${item?.title}" with image "${(item?.image ?? '').slice(0, 40)}", `
        + `${refusals() - before} refusals logged`);
    }, 30000);
    if (shown) {
      assert.match(item.image, /^data:image\/png;base64,/, `a cover from ${what}`);
      assert.equal(refusals(), before, `no refusal for ${what}`);
    } else {
      assert.equal(item.image, '', `no cover from ${what}`);
      const log = readFileSync(LOG, 'utf8');
      assert.match(log, /no cover: .*(certificate|SSL)/i, `the refusal of ${what} names the certificate`);
    }
    await player.quit();
    await waitFor('the idle item', async () => (await mediaItem())?.id === 'media:idle');
  }
});
