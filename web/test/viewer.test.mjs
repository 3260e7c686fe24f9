// The replay viewer in a real browser: Debian's chromium (found on PATH, or
// named by CHROMIUM) driven by playwright-core, the page and a recorded
// replay served from 127.0.0.1. A screenshot is kept in ARTIFACT_DIR
// (default web/test-output/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { serve } from '../serve.mjs';
import { launch, near, pixelAt as pixelOf } from './browser.mjs';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const fixture = 'test/fixtures/hazards.replay.jsonl';  // recorded: kartpilot, 2 laps of tracks/hazards.json
const artifacts = resolve(process.env.ARTIFACT_DIR || join(web, 'test-output'));

// What the viewer should show, read from the fixture itself.
const lines = readFileSync(join(web, fixture), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
const header = lines[0];
const result = lines.find((l) => l.kind === 'result');
const tickLines = lines.filter((l) => l.kind === 'tick');

let server;
let browser;
let page;
let base;
const pageErrors = [];

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  server = await serve({ root: web, port: 0 });
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await launch();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(20000);
  page.on('pageerror', (e) => pageErrors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') pageErrors.push(m.text()); });
  await page.goto(`${base}/index.html?replay=${fixture}`);
  await page.waitForSelector('body[data-state="ready"]');
});

after(async () => {
  await browser?.close();
  await new Promise((done) => (server ? server.close(done) : done()));
});

const pixelAt = (x, y) => pixelOf(page, x, y);

test('the canvas shows the track', async () => {
  const colours = await page.evaluate(() => {
    const canvas = document.getElementById('track');
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const seen = new Set();
    for (let i = 0; i < data.length; i += 4 * 97) seen.add(`${data[i]},${data[i + 1]},${data[i + 2]},${data[i + 3]}`);
    return { distinct: seen.size, width: canvas.width, height: canvas.height };
  });
  assert.ok(colours.width > 300 && colours.height > 200, `canvas ${colours.width} x ${colours.height}`);
  assert.ok(colours.distinct > 20, `only ${colours.distinct} colours: blank canvas?`);
  // A blank tile is grass; the north straight, clear of modifiers, is road.
  assert.ok(near(await pixelAt(64, 64), '#3f7d38'), `grass: ${await pixelAt(64, 64)}`);
  assert.ok(near(await pixelAt(4.5 * 128, 228), '#5c6064'), `road: ${await pixelAt(576, 228)}`);
  // The ice area on the west straight, translucent over the road.
  const ice = await pixelAt(160, 440);
  assert.ok(ice[2] > ice[0] + 40, `ice: ${ice}`);
});

test('the status names the track and the replay', async () => {
  const status = await page.textContent('#status');
  assert.equal(status, `${header.track.name} · ${header.players.length} car · ${tickLines.length} ticks`);
  assert.equal(await page.textContent('#ticks'), String(tickLines.at(-1).tick));
});

test('the lap table shows every lap of the replay', async () => {
  const table = await page.$$eval('#laps tbody tr', (rows) => rows.map((row) => ({
    car: row.dataset.car,
    who: row.cells[0].textContent,
    laps: [...row.querySelectorAll('td.lap')].map((td) => td.textContent),
    best: row.querySelector('td.best-lap').textContent,
  })));
  const expected = result.players.map((p) => ({
    car: String(p.id),
    who: `${p.id} ${p.name}`,
    laps: p.lap_ticks.map((t) => `${(t * header.tick_seconds).toFixed(2)} s`),
    best: `${(p.best_lap_ticks * header.tick_seconds).toFixed(2)} s`,
  }));
  assert.deepEqual(table, expected);
  assert.ok(result.players.every((p) => p.lap_ticks.length === header.laps));
  // At the start no lap is done yet.
  assert.equal(await page.$$eval('#laps td.lap:not(.future)', (cells) => cells.length), 0);
});

test('play advances the tick counter', async () => {
  const start = Number(await page.textContent('#tick'));
  await page.selectOption('#speed', '4');
  await page.click('#play');
  await page.waitForFunction((t) => Number(document.getElementById('tick').textContent) > t + 30, start);
  await page.click('#play');
  const paused = Number(await page.textContent('#tick'));
  assert.ok(paused > start + 30, `tick ${paused} after ${start}`);
  assert.equal(await page.textContent('#play'), 'Play');
  // Paused, the counter stays.
  await page.waitForTimeout(300);
  assert.equal(Number(await page.textContent('#tick')), paused);
  assert.equal(Number(await page.inputValue('#scrub')), tickLines.findIndex((l) => l.tick === paused));
  await page.screenshot({ path: join(artifacts, 'viewer-playing.png') });
});

test('the scrub bar moves to any tick; at the end every lap is done', async () => {
  const last = tickLines.length - 1;
  await page.$eval('#scrub', (el, v) => { el.value = String(v); el.dispatchEvent(new Event('input')); }, last);
  assert.equal(await page.textContent('#tick'), String(tickLines[last].tick));
  assert.equal(await page.$$eval('#laps td.lap.future', (cells) => cells.length), 0);
  const now = await page.$$eval('#laps td.now', (cells) => cells.map((c) => c.textContent));
  assert.deepEqual(now, result.players.map(() => 'finished'));
  const mid = Math.floor(last / 2);
  await page.$eval('#scrub', (el, v) => { el.value = String(v); el.dispatchEvent(new Event('input')); }, mid);
  const lapsDone = tickLines[mid].cars.find((c) => c.id === result.players[0].id).lap;
  assert.equal(await page.textContent('#laps tbody tr:first-child td.now'), `lap ${lapsDone + 1} / ${header.laps}`);
  await page.screenshot({ path: join(artifacts, 'viewer.png') });
});

test('cars, shells and boxes are drawn where the replay puts them', async () => {
  // A tick with a shell in flight well clear of both cars.
  const index = tickLines.findIndex((l) => l.shells.length > 0 && l.boxes.length > 0
    && l.cars.every((c) => Math.hypot(c.pos.x - l.shells[0].x, c.pos.y - l.shells[0].y) > 40));
  assert.ok(index > 0, 'the fixture has a shell in flight');
  await page.$eval('#scrub', (el, v) => { el.value = String(v); el.dispatchEvent(new Event('input')); }, index);
  const line = tickLines[index];
  const shell = await pixelAt(line.shells[0].x, line.shells[0].y);
  assert.ok(near(shell, '#43a047'), `green shell: ${shell}`);
  const colours = ['#e53935', '#1e88e5'];
  for (const [i, car] of line.cars.entries()) {
    const body = await pixelAt(car.pos.x, car.pos.y);
    assert.ok(near(body, colours[i]), `car ${car.id}: ${body}`);
  }
  const box = line.boxes[0];
  const inside = await pixelAt(box.x - box.width / 2 + 3, box.y + box.height / 2 - 3);
  assert.ok(near(inside, '#ffca28'), `box: ${inside}`);
});

test('a broken replay is refused with a message', async () => {
  const other = await browser.newPage();
  await other.goto(`${base}/index.html?replay=viewer.css`);
  await other.waitForSelector('body[data-state="error"]');
  assert.equal(await other.textContent('#status'),
    'Cannot open viewer.css: this is not JSON; the viewer opens a replay, a recording or an explanation');
  await other.goto(`${base}/index.html?replay=no-such.jsonl`);
  await other.waitForSelector('body[data-state="error"]');
  assert.equal(await other.textContent('#status'), 'Cannot load no-such.jsonl: HTTP 404');
  await other.close();
});

test('opened from disk, a replay picked with the file input plays', async () => {
  const local = await browser.newPage();
  local.on('pageerror', (e) => pageErrors.push(e.message));
  await local.goto(pathToFileURL(join(web, 'index.html')).href);
  assert.equal(await local.getAttribute('body', 'data-state'), 'empty');
  await local.setInputFiles('#file', join(web, fixture));
  await local.waitForSelector('body[data-state="ready"]');
  assert.equal(await local.$$eval('#laps tbody tr', (rows) => rows.length), result.players.length);
  await local.keyboard.press('ArrowRight');
  await local.keyboard.press('ArrowRight');
  assert.equal(await local.textContent('#tick'), String(tickLines[2].tick));
  await local.close();
});

test('the page raised no errors', () => {
  assert.deepEqual(pageErrors.filter((e) => !e.includes('404')), []);
});
