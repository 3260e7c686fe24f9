// A tiny static server for the replay viewer, on 127.0.0.1 only: serves this
// folder and, optionally, one replay file under /replay.jsonl.
//
//   node web/serve.mjs [--port N] [REPLAY]
//
// prints the address to open (with ?replay= when a replay is given). Only GET
// and HEAD; paths that leave the folder are refused.
import { createServer } from 'node:http';
import { createReadStream, statSync } from 'node:fs';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json', '.jsonl': 'application/x-ndjson', '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// Serves root (and extra: URL path -> file) on 127.0.0.1:port (0 picks a
// free port). Resolves to the listening server.
export function serve({ root, port = 0, extra = {} }) {
  const base = resolve(root);
  const server = createServer((req, res) => {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { Allow: 'GET, HEAD' }).end();
      return;
    }
    let path;
    try {
      path = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (path === '/') path = '/index.html';
    let file = extra[path];
    if (!file) {
      file = resolve(join(base, path));
      if (file !== base && !file.startsWith(base + sep)) {
        res.writeHead(403).end();
        return;
      }
    }
    let size;
    try {
      const st = statSync(file);
      if (!st.isFile()) throw new Error('not a file');
      size = st.size;
    } catch {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[extname(file)] || 'application/octet-stream',
      'Content-Length': size, 'Cache-Control': 'no-store',
    });
    if (req.method === 'HEAD') res.end();
    else createReadStream(file).pipe(res);
  });
  return new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', () => done(server));
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  let port = 8123;
  let replay = null;
  for (let i = 0; i < args.length; i += 1) {
    if (args[i] === '--port') port = Number(args[++i]);
    else if (args[i] === '--help' || args[i] === '-h') {
      console.log('usage: node serve.mjs [--port N] [REPLAY]');
      process.exit(0);
    } else replay = resolve(args[i]);
  }
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error('serve.mjs: --port needs a number from 0 to 65535');
    process.exit(2);
  }
  const extra = replay ? { '/replay.jsonl': replay } : {};
  const server = await serve({ root: dirname(fileURLToPath(import.meta.url)), port, extra });
  const { port: bound } = server.address();
  console.log(`http://127.0.0.1:${bound}/${replay ? '?replay=replay.jsonl' : ''}`);
  console.log('Ctrl-C stops the server.');
}
