// The replay viewer in a real browser: Debian's chromium (found on PATH, or
// named by CHROMIUM) driven by playwright-core, the page and a recorded
// replay served from 127.0.0.1. A screenshot is kept in ARTIFACT_DIR
// (default web/test-output/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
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

// The swatches of the "Track" part of kartpilot-view's legend for the
// fixture's track, [label, { fill, opacity }], or null without a build.
function legendOfPicture() {
  const build = resolve(process.env.KARTPILOT_BUILD || join(web, '../build/release'));
  const program = join(build, 'view/kartpilot-view');
  if (!existsSync(program)) return null;
  const dir = mkdtempSync(join(tmpdir(), 'viewer-key-'));
  try {
    const out = join(dir, 'track.svg');
    const run = spawnSync(program, [join(web, '../tracks/hazards.json'), '--out', out], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    const svg = readFileSync(out, 'utf8');
    const items = [...svg.matchAll(/<g transform="translate\([^)]*\)"><rect [^>]*fill="(#[0-9a-f]{6})" fill-opacity="([0-9.]+)"[^>]*\/><\/g><text [^>]*>([^<]*)<\/text>/g)];
    return items.map(([, fill, opacity, label]) => [label, { fill, opacity: Number(opacity) }]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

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

// The lap table as shown: per car its laps and best lap.
const lapTable = () => page.$$eval('#laps tbody tr', (rows) => rows.map((row) => ({
  car: row.dataset.car,
  who: row.cells[0].textContent,
  laps: [...row.querySelectorAll('td.lap')].map((td) => td.textContent),
  best: row.querySelector('td.best-lap').textContent,
})));
const lapSeconds = (t) => `${(t * header.tick_seconds).toFixed(2)} s`;

test('the lap table shows no lap before it is driven', async () => {
  // At the start no lap is done yet: no time shows, not even the best.
  const expected = result.players.map((p) => ({
    car: String(p.id), who: `${p.id} ${p.name}`, laps: p.lap_ticks.map(() => '–'), best: '–',
  }));
  assert.deepEqual(await lapTable(), expected);
  assert.ok(result.players.every((p) => p.lap_ticks.length === header.laps));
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
  assert.deepEqual(await lapTable(), result.players.map((p) => ({
    car: String(p.id), who: `${p.id} ${p.name}`, laps: p.lap_ticks.map(lapSeconds), best: lapSeconds(p.best_lap_ticks),
  })));
  const now = await page.$$eval('#laps td.now', (cells) => cells.map((c) => c.textContent));
  assert.deepEqual(now, result.players.map(() => 'finished'));
  const mid = Math.floor(last / 2);
  await page.$eval('#scrub', (el, v) => { el.value = String(v); el.dispatchEvent(new Event('input')); }, mid);
  const lapsDone = tickLines[mid].cars.find((c) => c.id === result.players[0].id).lap;
  assert.equal(await page.textContent('#laps tbody tr:first-child td.now'), `lap ${lapsDone + 1} / ${header.laps}`);
  // Halfway, the laps driven by then and the best of those alone.
  const first = result.players[0];
  const driven = first.lap_ticks.slice(0, lapsDone);
  const [row] = await lapTable();
  assert.deepEqual(row.laps, first.lap_ticks.map((t, k) => (k < lapsDone ? lapSeconds(t) : '–')));
  assert.equal(row.best, driven.length ? lapSeconds(Math.min(...driven)) : '–');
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

// Where track positions land on the canvas now, in CSS pixels.
const toCanvas = (points) => page.evaluate((list) => list.map(([x, y]) => window.kartpilotViewer.toCanvas(x, y)), points);
const canvasBox = () => page.$eval('#track', (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
const close = (a, b, tolerance = 0.75) => Math.abs(a.x - b.x) <= tolerance && Math.abs(a.y - b.y) <= tolerance;

test('the wheel zooms about the pointer, a drag pans, keys do both, fit shows the whole track', async () => {
  await page.$eval('#scrub', (el) => { el.value = '0'; el.dispatchEvent(new Event('input')); });
  const box = await canvasBox();
  const columns = header.track.tiles[0].length; const rows = header.track.tiles.length;
  const far = [columns * header.track.tile_width, rows * header.track.tile_height];
  const [origin, corner] = await toCanvas([[0, 0], far]);
  // Fitted: the track fills the canvas.
  assert.ok(close(origin, { x: 0, y: 0 }) && close(corner, { x: box.w, y: box.h }, 1.5), JSON.stringify([origin, corner, box]));

  // The wheel over the grass tile near (64, 64): the point under the pointer (on a whole pixel,
  // where the browser puts it) stays there, the view grows.
  const pointer = { x: Math.round(box.x + (64 * box.w) / far[0]), y: Math.round(box.y + (64 * box.h) / far[1]) };
  const under = [((pointer.x - box.x) * far[0]) / box.w, ((pointer.y - box.y) * far[1]) / box.h];
  const grass = { x: pointer.x - box.x, y: pointer.y - box.y };
  await page.mouse.move(pointer.x, pointer.y);
  await page.mouse.wheel(0, -400);
  await page.waitForFunction(() => window.kartpilotViewer.view.zoom > 1);
  const zoom = await page.evaluate(() => window.kartpilotViewer.view.zoom);
  assert.ok(Math.abs(zoom - Math.exp(0.8)) < 0.01, `zoom ${zoom}`);
  const [still, next] = await toCanvas([under, [under[0] + 128, under[1]]]);
  assert.ok(close(still, grass), `${JSON.stringify(still)} moved from ${JSON.stringify(grass)}`);
  assert.ok(Math.abs((next.x - still.x) - (128 * zoom * box.w) / far[0]) < 0.5, 'a tile is zoom times wider');
  assert.ok(near(await pixelAt(64, 64), '#3f7d38'), `grass, zoomed: ${await pixelAt(64, 64)}`);
  assert.ok(near(await pixelAt(4.5 * 128, 228), '#5c6064'), `road, zoomed: ${await pixelAt(576, 228)}`);

  // A drag moves the track with the pointer, pixel for pixel.
  const [road] = await toCanvas([[576, 228]]);
  await page.mouse.move(box.x + 400, box.y + 300);
  await page.mouse.down();
  await page.mouse.move(box.x + 360, box.y + 330, { steps: 4 });
  await page.mouse.up();
  const [dragged] = await toCanvas([[576, 228]]);
  assert.ok(close(dragged, { x: road.x - 40, y: road.y + 30 }), `${JSON.stringify(dragged)} after ${JSON.stringify(road)}`);

  // Keys: + and - zoom by 1.5 about the middle, D pans an eighth of the view, 0 fits.
  await page.click('h1');
  const keys = [
    ['+', (z) => z * 1.5], ['-', (z) => Math.max(1, z / 1.5)], ['=', (z) => z * 1.5],
  ];
  for (const [key, want] of keys) {
    const before = await page.evaluate(() => window.kartpilotViewer.view.zoom);
    await page.keyboard.press(key);
    const after = await page.evaluate(() => window.kartpilotViewer.view.zoom);
    assert.ok(Math.abs(after - want(before)) < 1e-9, `${key}: ${before} to ${after}`);
  }
  const [beforePan] = await toCanvas([[576, 228]]);
  await page.keyboard.press('d');
  const [afterPan] = await toCanvas([[576, 228]]);
  assert.ok(close(afterPan, { x: beforePan.x - box.w / 8, y: beforePan.y }, 1), `D: ${JSON.stringify([beforePan, afterPan])}`);
  assert.equal(await page.textContent('#zoom-level'), `${(await page.evaluate(() => window.kartpilotViewer.view.zoom)).toFixed(1)}×`);
  await page.screenshot({ path: join(artifacts, 'viewer-zoomed.png') });
  await page.keyboard.press('0');
  const [o2, c2] = await toCanvas([[0, 0], far]);
  assert.ok(close(o2, origin) && close(c2, corner), 'fit again');
  assert.equal(await page.textContent('#zoom-level'), '1.0×');
});

test('following a car keeps it in the middle of the view as the race plays', async () => {
  const box = await canvasBox();
  // A row of the lap table picks the car; the view zooms in on it.
  const id = result.players.at(-1).id;
  await page.click(`#laps tbody tr[data-car="${id}"] td.now`);
  assert.ok(await page.isChecked('#follow'));
  assert.ok(await page.evaluate(() => window.kartpilotViewer.view.zoom) >= 3);
  for (const index of [10, Math.floor(tickLines.length / 3), Math.floor(tickLines.length / 2)]) {
    await page.$eval('#scrub', (el, v) => { el.value = String(v); el.dispatchEvent(new Event('input')); }, index);
    const car = tickLines[index].cars.find((c) => c.id === id);
    const [at] = await toCanvas([[car.pos.x, car.pos.y]]);
    assert.ok(close(at, { x: box.w / 2, y: box.h / 2 }, 1), `tick ${index}: the car at ${JSON.stringify(at)}`);
    const colour = ['#e53935', '#1e88e5'][result.players.findIndex((p) => p.id === id)];
    assert.ok(near(await pixelAt(car.pos.x, car.pos.y), colour), `tick ${index}: ${await pixelAt(car.pos.x, car.pos.y)}`);
  }
  await page.screenshot({ path: join(artifacts, 'viewer-follow.png') });
  // A drag ends following; F takes it up again.
  await page.mouse.move(box.x + 300, box.y + 300);
  await page.mouse.down();
  await page.mouse.move(box.x + 250, box.y + 300, { steps: 2 });
  await page.mouse.up();
  assert.ok(!(await page.isChecked('#follow')));
  await page.click('h1');
  await page.keyboard.press('f');
  assert.ok(await page.isChecked('#follow'));
  await page.click('#zoom-fit');
  assert.ok(!(await page.isChecked('#follow')));
});

test('the key names each surface of this track once, in the colours of kartpilot-view\'s legend', async () => {
  // The legend of kartpilot-view's picture of the same track, when a build is at hand.
  const labels = { track: 'track surface', grass: 'grass', wall: 'wall', ice: 'ice', oil: 'oil', booster: 'booster',
    startarea: 'start area', mud: 'mud', water: 'water', banana: 'banana' };
  const kinds = [...new Set(header.track.modifiers.map((m) => m.type))];
  const key = await page.$$eval('#key li', (items) => items.map((li) => ({
    kind: li.dataset.kind, label: li.textContent.trim(),
    colour: getComputedStyle(li.querySelector('.swatch')).backgroundColor })));
  // Grass areas are the grass of the blank tiles: one entry for both.
  const surfaces = key.filter((k) => k.kind.startsWith('modifier-'));
  assert.deepEqual(surfaces.map((k) => labels[k.kind.slice('modifier-'.length)]).sort(),
    kinds.filter((k) => k !== 'grass').map((k) => labels[k]).sort());
  assert.equal(new Set(key.map((k) => k.label)).size, key.length, JSON.stringify(key));
  assert.equal(key.filter((k) => /grass/.test(k.label)).length, 1, JSON.stringify(key));
  for (const k of ['road', 'grass', 'box', 'checkpoint', 'line', 'car']) assert.ok(key.some((item) => item.kind === k), k);
  const rgba = (hex, alpha) => `rgba(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')}, ${alpha})`;
  const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;
  const svg = legendOfPicture();
  if (!svg) return;
  assert.ok(svg.length >= 2 + kinds.length, `the picture's legend: ${JSON.stringify(svg)}`);
  const inPicture = new Map(svg);
  for (const item of key) {
    if (!inPicture.has(item.label) || item.kind === 'grass') continue;
    const { fill, opacity } = inPicture.get(item.label);
    assert.equal(item.colour, opacity === 1 ? rgb(fill) : rgba(fill, opacity), item.label);
  }
  for (const label of ['road', ...kinds.filter((k) => k !== 'grass').map((k) => labels[k])]) {
    assert.ok(inPicture.has(label) && key.some((k) => k.label === label), `${label} in both`);
  }
  assert.equal(key.find((k) => k.kind === 'grass').colour, rgb(inPicture.get('grass (blank tile)').fill));
});

test('every figure of the panel and the table says what it is', async () => {
  const bare = await page.$$eval('.clock > span, #arrived, #planner dd, #laps th, #zoom-level, .view-controls button',
    (list) => list.filter((el) => !el.title.trim()).map((el) => el.id || el.outerHTML.slice(0, 60)));
  assert.deepEqual(bare, []);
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
