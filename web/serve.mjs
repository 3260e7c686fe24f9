// A tiny static server for the viewer, on 127.0.0.1 only: serves this folder
// and, optionally, the files given: a replay under /replay.jsonl, or a
// recording under /recording.jsonl and its explanation under
// /explanation.jsonl, each file told apart by its first line.
//
//   node web/serve.mjs [--port N] [REPLAY | RECORDING [EXPLANATION]]
//
// prints the address to open (with ?replay=, or ?recording= and
// ?explanation=). Only GET and HEAD; paths that leave the folder are refused.
import { createServer } from 'node:http';
import { closeSync, createReadStream, openSync, readSync, statSync } from 'node:fs';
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

// "recording", "explanation" or "replay", by the file's first line, as the
// page tells them apart. Reads no more than the first line.
export function kindOfFile(file) {
  const fd = openSync(file, 'r');
  const chunks = [];
  try {
    const chunk = Buffer.alloc(65536);
    for (let total = 0; total < 64 * 1024 * 1024;) {
      const n = readSync(fd, chunk, 0, chunk.length, total);
      if (n === 0) break;
      const end = chunk.subarray(0, n).indexOf(10);
      chunks.push(Buffer.from(chunk.subarray(0, end < 0 ? n : end)));
      if (end >= 0) break;
      total += n;
    }
  } finally {
    closeSync(fd);
  }
  let head;
  try { head = JSON.parse(Buffer.concat(chunks).toString('utf8')); } catch { return 'replay'; }
  const has = (key) => head !== null && typeof head === 'object' && Object.hasOwn(head, key);
  if (has('kartpilot_recording')) return 'recording';
  if (has('kartpilot_explanation')) return 'explanation';
  return 'replay';
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const usage = 'usage: node serve.mjs [--port N] [REPLAY | RECORDING [EXPLANATION]]';
  let port = 8123;
  const files = {};
  for (let i = 0; i < args.length; i += 1) {
    if (args[i] === '--port') port = Number(args[++i]);
    else if (args[i] === '--help' || args[i] === '-h') {
      console.log(usage);
      process.exit(0);
    } else {
      const file = resolve(args[i]);
      let kind;
      try {
        kind = kindOfFile(file);
      } catch (e) {
        console.error(`serve.mjs: cannot read ${args[i]}: ${e.message}`);
        process.exit(2);
      }
      if (files[kind]) {
        console.error(`serve.mjs: ${args[i]} is a second ${kind}\n${usage}`);
        process.exit(2);
      }
      files[kind] = file;
    }
  }
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error('serve.mjs: --port needs a number from 0 to 65535');
    process.exit(2);
  }
  const extra = Object.fromEntries(Object.entries(files).map(([kind, file]) => [`/${kind}.jsonl`, file]));
  const server = await serve({ root: dirname(fileURLToPath(import.meta.url)), port, extra });
  const { port: bound } = server.address();
  const query = Object.keys(files).map((kind) => `${kind}=${kind}.jsonl`).join('&');
  console.log(`http://127.0.0.1:${bound}/${query ? `?${query}` : ''}`);
  console.log('Ctrl-C stops the server.');
}
