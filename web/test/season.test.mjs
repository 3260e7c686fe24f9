// A season's folder in the viewer, in a real browser: the release build's
// kartpilot-season races the driver against the arena's bot on two tracks
// with six seeds (a small, fast season), kartpilot-explain explains one of
// its recordings, and the page, served by serve.mjs as a user starts it, or
// opened from disk with the folder picked, shows the season: its table
// against season.json, its verdicts, its chart, and races that open in the
// viewer. KARTPILOT_BUILD names another build folder. Screenshots go to
// ARTIFACT_DIR (default web/test-output/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launch, program, stopChild } from './browser.mjs';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const artifacts = resolve(process.env.ARTIFACT_DIR || join(web, 'test-output'));

let work;
let season;
let json;
let child;
let address;
let browser;
const failed = [];


before(async () => {
  mkdirSync(artifacts, { recursive: true });
  work = mkdtempSync(join(tmpdir(), 'kartpilot-season-page-'));
  season = join(work, 'season');
  execFileSync(program('season/kartpilot-season'), ['--tracks', join(web, '../tracks/oval.json'),
    join(web, '../tracks/serpentine.json'), '--seeds', '6', '--out', season, '--', program('kartpilot'), '--',
    program('arena/kartpilot-arena-bot')], { stdio: 'ignore', timeout: 120000 });
  execFileSync(program('explain/kartpilot-explain'), [join(season, 'oval-seed1-driver0/recording-0.jsonl'),
    '--out', join(season, 'oval-seed1-driver0/explanation-0.jsonl')], { stdio: 'ignore', timeout: 60000 });
  json = JSON.parse(readFileSync(join(season, 'season.json'), 'utf8'));
  child = spawn(process.execPath, [join(web, 'serve.mjs'), '--port', '0', season], { stdio: ['ignore', 'pipe', 'inherit'] });
  const [first] = await once(child.stdout, 'data');
  address = String(first).split('\n')[0];
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await stopChild(child);
  if (work) rmSync(work, { recursive: true, force: true });
});

function watch(page) {
  page.setDefaultTimeout(20000);
  page.on('pageerror', (e) => failed.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') failed.push(m.text()); });
  page.on('response', (r) => { if (r.status() >= 400) failed.push(`${r.status()} ${r.url()}`); });
  return page;
}

async function served() {
  const page = watch(await browser.newPage({ viewport: { width: 1400, height: 900 } }));
  await page.goto(address);
  await page.waitForSelector('body[data-mode="season"][data-state="ready"]');
  return page;
}

// What the table should say, from season.json in the words the season prints.
const s2 = (v) => (typeof v === 'number' ? `${v.toFixed(2)} s` : '–');
const expectedRows = () => json.summary.map((s) => [s.track, s.driver_name, `${s.finished}/${s.races}`, String(s.laps),
  s2(s.best_lap_seconds), s2(s.median_lap_seconds),
  `${s2(s.race_median_lap_seconds)}${s.race_median_lap_ci
    ? ` (${s.race_median_lap_ci.low_seconds.toFixed(2)} to ${s.race_median_lap_ci.high_seconds.toFixed(2)})` : ''}`,
  s2(s.spread_seconds), String(s.missed_answers),
  s.crashed ? `${s.crashed} (${s.crash})` : '0']);
const tableRows = (page) => page.$$eval('#season-summary tbody tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
const byTrackAndDriver = (rows) => rows.slice().sort((a, b) => `${a[0]}\n${a[1]}`.localeCompare(`${b[0]}\n${b[1]}`));
const verdictTexts = () => [...(json.statistics.verdicts || []), ...(json.statistics.pairs || [])].map((v) => v);

test('a served season shows its table as season.json holds it, its verdicts and its chart', async () => {
  const page = await served();
  const rows = await tableRows(page);
  assert.equal(rows.length, json.summary.length);
  assert.deepEqual(byTrackAndDriver(rows), byTrackAndDriver(expectedRows()));
  // Intervals: six seeds give each cell one.
  assert.ok(rows.every((r) => / \(\d+\.\d\d to \d+\.\d\d\)$/.test(r[6])), JSON.stringify(rows.map((r) => r[6])));
  // The verdict over every track between the driver and the bot, word for word.
  const overall = verdictTexts().find((v) => v.track === null || v.track === undefined);
  assert.ok(overall, JSON.stringify(json.statistics).slice(0, 400));
  const shown = await page.$$eval('#season-verdicts li', (items) => items.map((li) => li.textContent));
  assert.ok(shown.includes(overall.verdict), `${overall.verdict} in ${JSON.stringify(shown)}`);
  assert.match(overall.verdict, /faster/);
  const chart = await page.$eval('#season-chart', (img) => ({ hidden: img.hidden, width: img.naturalWidth }));
  assert.ok(!chart.hidden && chart.width > 100, JSON.stringify(chart));
  assert.equal(await page.$$eval('#season-races tbody tr', (r) => r.length), json.races.length);
  await page.screenshot({ path: join(artifacts, 'season-page.png'), fullPage: true });
  await page.close();
});

test('the season\'s tables sort and filter by track and driver', async () => {
  const page = await served();
  await page.selectOption('#season-track', 'serpentine');
  const rows = await tableRows(page);
  assert.deepEqual(byTrackAndDriver(rows), byTrackAndDriver(expectedRows().filter((r) => r[0] === 'serpentine')));
  const races = await page.$$eval('#season-races tbody tr', (r) => r.map((row) => row.cells[1].textContent));
  assert.deepEqual(races, json.races.filter((r) => r.track === 'serpentine').map(() => 'serpentine'));
  const bot = json.drivers.find((d) => /bot/.test(d.name));
  await page.selectOption('#season-driver', String(bot.index));
  assert.deepEqual((await tableRows(page)).map((r) => r[1]), [bot.name]);
  await page.selectOption('#season-track', '');
  await page.selectOption('#season-driver', '');
  // Best lap, fastest first; a second click, slowest first.
  await page.click('#season-summary th[data-key="best"]');
  const fastest = json.summary.map((s) => s.best_lap_seconds).sort((a, b) => a - b).map(s2);
  assert.deepEqual((await tableRows(page)).map((r) => r[4]), fastest);
  await page.click('#season-summary th[data-key="best"]');
  assert.deepEqual((await tableRows(page)).map((r) => r[4]), fastest.slice().reverse());
  await page.click('#season-summary th[data-key="driver"]');
  const names = (await tableRows(page)).map((r) => r[1]);
  assert.deepEqual(names, names.slice().sort((a, b) => a.localeCompare(b)));
  await page.close();
});

test('a race row opens its replay, a button a recording with its explanation, and the page goes back', async () => {
  const page = await served();
  const race = json.races.find((r) => r.folder === 'serpentine-seed3-driver1');
  const replay = readFileSync(join(season, race.folder, 'replay.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  const ticks = replay.filter((l) => l.kind === 'tick').length;
  await page.click(`#season-races tr[data-folder="${race.folder}"] td:first-child`);
  await page.waitForSelector('body[data-mode="replay"][data-state="ready"]');
  assert.equal(await page.textContent('#status'), `${replay[0].track.name} · 1 car · ${ticks} ticks`);
  const player = race.players[0];
  assert.deepEqual(await page.$$eval('#laps tbody tr', (rows) => rows.map((r) => r.cells[0].textContent)),
    [`${player.id} ${player.name}`]);
  await page.click('#season-back');
  await page.waitForSelector('body[data-mode="season"]');
  // The explained recording: its button says so, and every answer reproduces.
  await page.click('#season-races tr[data-folder="oval-seed1-driver0"] button:has-text("recording 0 + explanation")');
  await page.waitForSelector('body[data-mode="recording"][data-state="ready"]');
  assert.match(await page.textContent('#status'), /every answer reproduced/);
  await page.close();
});

test('a season folder picked from disk opens the same way', async () => {
  const page = watch(await browser.newPage({ viewport: { width: 1400, height: 900 } }));
  await page.goto(pathToFileURL(join(web, 'index.html')).href);
  await page.setInputFiles('#season-folder', season);
  await page.waitForSelector('body[data-mode="season"][data-state="ready"]');
  assert.deepEqual(byTrackAndDriver(await tableRows(page)), byTrackAndDriver(expectedRows()));
  const chart = await page.$eval('#season-chart', (img) => img.naturalWidth);
  assert.ok(chart > 100, `chart ${chart}`);
  await page.click('#season-races tr[data-folder="oval-seed2-driver0"] td:first-child');
  await page.waitForSelector('body[data-mode="replay"][data-state="ready"]');
  assert.match(await page.textContent('#status'), /^Oval · 1 car · \d+ ticks$/);
  await page.close();
});

test('the season pages asked for nothing missing and raised no errors', () => {
  assert.deepEqual(failed, []);
});
