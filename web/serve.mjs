// A tiny static server for the viewer, on 127.0.0.1 only: serves this folder
// and, optionally, the files given: a replay under /replay.jsonl, or a
// recording under /recording.jsonl and its explanation under
// /explanation.jsonl, each file told apart by its first line as the tools
// tell them (a track file, a welcome line, a folder that holds no season or
// an empty file is refused, saying what it is); or a season's folder (one
// holding season.json) under /season/, with the list of its files as
// /season-files.json.
//
//   node web/serve.mjs [--port N] [REPLAY | RECORDING [EXPLANATION] | SEASON_FOLDER]
//
// prints the address to open (with ?replay=, ?recording= and ?explanation=,
// or ?season=). Only GET and HEAD; paths that leave a folder are refused.
// Exits 2 on bad usage, 3 on a file it cannot serve or a port it cannot have,
// with one line saying which.
import { createServer } from 'node:http';
import { closeSync, createReadStream, existsSync, openSync, readFileSync, readSync, readdirSync, statSync } from 'node:fs';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import './words.js';
import './reading.js';

const { firstLineKind, kindOf, KIND_WORDS } = globalThis.kartpilotReading;
// A first line longer than this is no header the page reads.
const MAX_FIRST_LINE = 64 * 1024 * 1024;

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json', '.jsonl': 'application/x-ndjson', '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// Serves root (and extra: URL path -> file; folders: URL prefix ending in /
// -> folder; texts: URL path -> JSON text) on 127.0.0.1:port (0 picks a free
// port). Resolves to the listening server.
export function serve({ root, port = 0, extra = {}, folders = {}, texts = {} }) {
  const base = resolve(root);
  // The file a path names inside a folder, or null when it leaves it.
  const inside = (folder, path) => {
    const file = resolve(join(folder, path));
    return file === folder || file.startsWith(folder + sep) ? file : null;
  };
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
    if (Object.prototype.hasOwnProperty.call(texts, path)) {
      const body = Buffer.from(texts[path]);
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': body.length, 'Cache-Control': 'no-store' });
      res.end(req.method === 'HEAD' ? undefined : body);
      return;
    }
    let file = extra[path];
    const prefix = Object.keys(folders).find((p) => path.startsWith(p));
    if (!file) {
      file = prefix ? inside(resolve(folders[prefix]), path.slice(prefix.length)) : inside(base, path);
      if (!file) {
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

// The kind of a file (a key of KIND_WORDS), told as the page and the tools
// tell it: by the first line when that says, else by the whole file read as
// one JSON value. Throws when the file cannot be read.
export function kindOfFile(file) {
  if (statSync(file).isDirectory()) return 'folder';
  const fd = openSync(file, 'r');
  const chunks = [];
  let whole = true;
  try {
    const chunk = Buffer.alloc(65536);
    for (let total = 0; total < MAX_FIRST_LINE;) {
      const n = readSync(fd, chunk, 0, chunk.length, total);
      if (n === 0) break;
      const end = chunk.subarray(0, n).indexOf(10);
      chunks.push(Buffer.from(chunk.subarray(0, end < 0 ? n : end)));
      total += n;
      if (end >= 0) {
        whole = false;
        break;
      }
    }
  } finally {
    closeSync(fd);
  }
  const first = Buffer.concat(chunks).toString('utf8');
  if (whole) return kindOf(first);
  return firstLineKind(first) || kindOf(readFileSync(file, 'utf8'));
}

const SERVED = ['replay', 'recording', 'explanation'];
const USAGE = 'usage: node serve.mjs [--port N] [REPLAY | RECORDING [EXPLANATION] | SEASON_FOLDER]';
const WANTED = 'serve.mjs wants a replay, a recording, an explanation or a season\'s folder';

// The files of a season's folder and of its race folders, by their paths
// inside it (one level of folders deep, as kartpilot-season writes them).
export function seasonFiles(folder) {
  const files = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    if (entry.isFile()) files.push(entry.name);
    else if (entry.isDirectory()) {
      for (const inner of readdirSync(join(folder, entry.name), { withFileTypes: true })) {
        if (inner.isFile()) files.push(`${entry.name}/${inner.name}`);
      }
    }
  }
  return files.sort();
}

// Exit statuses: 2 bad usage, 3 an input that cannot be served or a port
// that cannot be had.
function stop(status, message) {
  console.error(`serve.mjs: ${message}`);
  process.exit(status);
}

// The files by kind, each checked to be one the page opens.
function servedFiles(names) {
  const files = {};
  for (const name of names) {
    let kind;
    try {
      kind = kindOfFile(resolve(name));
    } catch (e) {
      stop(3, `cannot read ${name}: ${e.code === 'ENOENT' ? 'no such file' : e.message}`);
    }
    if (kind === 'folder' && existsSync(join(resolve(name), 'season.json'))) kind = 'season';
    if (!SERVED.includes(kind) && kind !== 'season') stop(3, `${name}: this is ${KIND_WORDS[kind]}; ${WANTED}`);
    if (files[kind]) stop(2, `${name} is a second ${kind}\n${USAGE}`);
    files[kind] = resolve(name);
  }
  if (files.season && Object.keys(files).length > 1) {
    stop(2, `a season's folder is shown alone, without other files\n${USAGE}`);
  }
  if (files.replay && (files.recording || files.explanation)) {
    stop(2, `a replay is shown alone, without a recording or an explanation\n${USAGE}`);
  }
  if (files.explanation && !files.recording) {
    stop(2, `an explanation is shown over the recording it explains: give the recording too\n${USAGE}`);
  }
  return files;
}

function commandLine(args) {
  let port = 8123;
  const names = [];
  for (let i = 0; i < args.length; i += 1) {
    const arg = args[i];
    if (arg === '--help' || arg === '-h') {
      console.log(USAGE);
      process.exit(0);
    } else if (arg === '--port' || arg.startsWith('--port=')) {
      const text = arg === '--port' ? args[++i] : arg.slice('--port='.length);
      if (text === undefined) stop(2, `--port needs a number\n${USAGE}`);
      port = /^[0-9]+$/.test(text) ? Number(text) : NaN;
      if (!(port <= 65535)) stop(2, `--port ${text}: not a port number from 0 to 65535`);
    } else if (arg.startsWith('-') && arg !== '-') {
      stop(2, `unknown option ${arg}\n${USAGE}`);
    } else names.push(arg);
  }
  return { port, names };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { port, names } = commandLine(process.argv.slice(2));
  const files = servedFiles(names);
  const season = files.season;
  delete files.season;
  const extra = Object.fromEntries(Object.entries(files).map(([kind, file]) => [`/${kind}.jsonl`, file]));
  const folders = {};
  const texts = {};
  if (season) {
    texts['/season-files.json'] = `${JSON.stringify(seasonFiles(season))}\n`;
    folders['/season/'] = season;
  }
  let server;
  try {
    server = await serve({ root: dirname(fileURLToPath(import.meta.url)), port, extra, folders, texts });
  } catch (e) {
    if (e.code === 'EADDRINUSE') {
      stop(3, `port ${port} is busy: another program listens on it; choose another with --port N (0 picks a free one)`);
    }
    stop(3, `cannot listen on 127.0.0.1 port ${port}: ${e.code === 'EACCES' ? 'permission denied' : e.message}`);
  }
  const { port: bound } = server.address();
  const query = season ? 'season=season/&files=season-files.json'
    : Object.keys(files).map((kind) => `${kind}=${kind}.jsonl`).join('&');
  console.log(`http://127.0.0.1:${bound}/${query ? `?${query}` : ''}`);
  console.log('Ctrl-C stops the server.');
}
