// serve.mjs as a user runs it: the real program on real sockets. A file it
// cannot serve, a busy port or a bad option is one plain line on stderr and a
// status of the tools' convention (2 bad usage, 3 an input or a port it cannot
// use); what it serves is byte for byte the file given. The copy that
// `cmake --install` puts under a prefix serves the page that works in chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from './browser.mjs';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const fixtures = join(web, 'test/fixtures');
const replay = join(fixtures, 'hazards.replay.jsonl');
const recording = join(fixtures, 'recording.jsonl');
const explanation = join(fixtures, 'explanation.jsonl');
const build = resolve(process.env.KARTPILOT_BUILD || join(web, '../build/release'));

let work;
let holder;
before(async () => {
  work = mkdtempSync(join(tmpdir(), 'serve-test-'));
  // A welcome line as a server sends it: the recording's first line received.
  const received = readFileSync(recording, 'utf8').split('\n').map((l) => JSON.parse(l || 'null'))
    .find((e) => e && typeof e.in === 'string');
  writeFileSync(join(work, 'welcome.json'), `${received.in}\n`);
  writeFileSync(join(work, 'empty.jsonl'), '');
  writeFileSync(join(work, 'blank.jsonl'), '  \n\n');
  writeFileSync(join(work, 'list.json'), '[1, 2, 3]\n');
  mkdirSync(join(work, 'out'));
  holder = createServer();
  holder.listen(0, '127.0.0.1');
  await once(holder, 'listening');
});
after(async () => {
  holder?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// Runs serve.mjs to its end; resolves to its status and output.
function run(script, args) {
  const child = spawn(process.execPath, [script, ...args], { cwd: work });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  return once(child, 'exit').then(([status]) => ({ status, stdout, stderr }));
}

// Starts serve.mjs; resolves once it prints its address.
async function start(script, args) {
  const child = spawn(process.execPath, [script, '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const [first] = await once(child.stdout, 'data');
  return { child, address: String(first).split('\n')[0] };
}

async function stopServer(child) {
  if (child.exitCode !== null) return;
  child.kill();
  await once(child, 'exit');
}

const refusals = () => [
  { name: 'a missing file', args: ['no-such.jsonl'], status: 3, line: 'serve.mjs: cannot read no-such.jsonl: no such file' },
  { name: 'a track file', args: [join(fixtures, 'corner.json')], status: 3,
    line: `serve.mjs: ${join(fixtures, 'corner.json')}: this is a track file; serve.mjs wants a replay, a recording, an explanation or a season's folder` },
  { name: 'a welcome line', args: ['welcome.json'], status: 3,
    line: 'serve.mjs: welcome.json: this is a welcome line; serve.mjs wants a replay, a recording, an explanation or a season\'s folder' },
  { name: 'a folder', args: ['out'], status: 3,
    line: 'serve.mjs: out: this is a folder; serve.mjs wants a replay, a recording, an explanation or a season\'s folder' },
  { name: 'an empty file', args: ['empty.jsonl'], status: 3,
    line: 'serve.mjs: empty.jsonl: this is an empty file; serve.mjs wants a replay, a recording, an explanation or a season\'s folder' },
  { name: 'blank lines', args: ['blank.jsonl'], status: 3,
    line: 'serve.mjs: blank.jsonl: this is an empty file; serve.mjs wants a replay, a recording, an explanation or a season\'s folder' },
  { name: 'JSON of no known kind', args: ['list.json'], status: 3,
    line: 'serve.mjs: list.json: this is JSON of an unknown kind; serve.mjs wants a replay, a recording, an explanation or a season\'s folder' },
  { name: 'not JSON', args: [join(web, 'viewer.css')], status: 3,
    line: `serve.mjs: ${join(web, 'viewer.css')}: this is not JSON; serve.mjs wants a replay, a recording, an explanation or a season's folder` },
  { name: 'a busy port', args: ['--port', String(holder.address().port), replay], status: 3,
    line: `serve.mjs: port ${holder.address().port} is busy: another program listens on it; choose another with --port N (0 picks a free one)` },
  { name: 'a port that is not a number', args: ['--port', '80x', replay], status: 2,
    line: 'serve.mjs: --port 80x: not a port number from 0 to 65535' },
  { name: 'a port out of range', args: ['--port=65536', replay], status: 2,
    line: 'serve.mjs: --port 65536: not a port number from 0 to 65535' },
  { name: 'an unknown option', args: ['--prot', '9000'], status: 2, line: 'serve.mjs: unknown option --prot' },
  { name: 'two recordings', args: [recording, recording], status: 2, line: `serve.mjs: ${recording} is a second recording` },
  { name: 'a replay with a recording', args: [replay, recording], status: 2,
    line: 'serve.mjs: a replay is shown alone, without a recording or an explanation' },
  { name: 'an explanation without its recording', args: [explanation], status: 2,
    line: 'serve.mjs: an explanation is shown over the recording it explains: give the recording too' },
];

test('what serve.mjs cannot serve is named in one line, with the convention\'s status', async () => {
  for (const c of refusals()) {
    const { status, stdout, stderr } = await run(join(web, 'serve.mjs'), c.args);
    assert.equal(status, c.status, `${c.name}: ${stderr}`);
    assert.equal(stdout, '', c.name);
    // The message, then at most the usage line: never a stack trace.
    const lines = stderr.trimEnd().split('\n');
    assert.equal(lines[0], c.line, c.name);
    assert.ok(lines.length === 1 || (lines.length === 2 && lines[1].startsWith('usage: ')), `${c.name}: ${stderr}`);
  }
});

test('a replay is served at the address it prints, byte for byte', async () => {
  const { child, address } = await start(join(web, 'serve.mjs'), [replay]);
  try {
    assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/\?replay=replay\.jsonl$/);
    const served = await fetch(new URL('/replay.jsonl', address));
    assert.equal(served.status, 200);
    assert.equal(await served.text(), readFileSync(replay, 'utf8'));
    assert.equal((await fetch(new URL('/../../CMakeLists.txt', address))).status, 404);
  } finally {
    await stopServer(child);
  }
});

test('the installed serve.mjs serves the installed page, which shows a recording', async (t) => {
  if (!existsSync(join(build, 'cmake_install.cmake'))) {
    t.skip(`no build at ${build} to install (set KARTPILOT_BUILD)`);
    return;
  }
  const prefix = join(work, 'prefix');
  const install = spawnSync('cmake', ['--install', build, '--prefix', prefix], { encoding: 'utf8' });
  assert.equal(install.status, 0, install.stderr);
  const installed = join(prefix, 'share/kartpilot/web/serve.mjs');
  assert.ok(existsSync(installed), 'serve.mjs is installed with the page');

  const refused = await run(installed, [join(fixtures, 'corner.json')]);
  assert.equal(refused.status, 3);
  assert.match(refused.stderr, /this is a track file; serve\.mjs wants a replay, a recording, an explanation or a season's folder/);

  const { child, address } = await start(installed, [recording, explanation]);
  const browser = await launch();
  try {
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(address);
    await page.waitForSelector('body[data-state="ready"]');
    assert.equal(await page.getAttribute('body', 'data-mode'), 'recording');
    assert.match(await page.textContent('#status'), /every answer reproduced/);
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    await stopServer(child);
  }
});
