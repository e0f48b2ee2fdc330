// A loopback HTTPS server for the update tests. It serves the files of a folder, and a few paths
// that behave the way a hostile or broken server would:
//   /chunked/<file>    the file without a stated size, in small chunks
//   /redirect/<file>   a redirect to /<file> on this server
//   /to-http/<file>    a redirect to http://127.0.0.1:<port>/<file>
// Run as a program: node update_server.mjs <cert> <key> <folder> [port]; it prints "port <n>"
// once it listens and stops with its standard input.
import { createServer } from 'node:https';
import { readFileSync, existsSync, statSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

export function startUpdateServer({ cert, key, root, port = 0 }) {
  const server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => {
    const url = new URL(req.url, 'https://127.0.0.1');
    const [, mode, ...rest] = url.pathname.split('/');
    const actual = server.address().port;
    if (mode === 'redirect') {
      res.writeHead(302, { Location: `https://127.0.0.1:${actual}/${rest.join('/')}` }).end();
      return;
    }
    if (mode === 'to-http') {
      res.writeHead(302, { Location: `http://127.0.0.1:${actual}/${rest.join('/')}` }).end();
      return;
    }
    const relative = mode === 'chunked' ? rest.join('/') : url.pathname.slice(1);
    const file = path.join(root, path.normalize(relative));
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end('not found');
      return;
    }
    const body = readFileSync(file);
    if (mode === 'chunked') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      for (let at = 0; at < body.length; at += 4096) res.write(body.subarray(at, at + 4096));
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Length': body.length, 'Content-Type': 'application/octet-stream' });
    res.end(body);
  });
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [cert, key, root, port] = process.argv.slice(2);
  const server = await startUpdateServer({ cert, key, root: path.resolve(root), port: Number(port ?? 0) });
  process.stdout.write(`port ${server.address().port}\n`);
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
}
