// The viewer stays readable at every zoom, in a real browser at 1400 × 900:
// a car's label keeps its height on the screen from 1× to 16×, a car on the
// large track at "fit" is a marker that can be found, following picks a zoom
// at which a tile reads, the panel does not wrap, the key fits the window and
// its swatches stand apart from the road, and nothing the page asks for is
// missing. The races are run here by the release build's arena and driver
// (KARTPILOT_BUILD names another build folder); the page is served by
// serve.mjs. Screenshots go to ARTIFACT_DIR (default web/test-output/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serve } from '../serve.mjs';
import { launch, program } from './browser.mjs';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const artifacts = resolve(process.env.ARTIFACT_DIR || join(web, 'test-output'));
const tracks = join(web, '../tracks');
// Legible: a label at least this tall on the screen, a car at least this long.
const LABEL_MIN = 14;
const CAR_MIN = 20;

let work;
let server;
let base;
let browser;
const failed = [];


// A race of the real arena; its replay's lines.
function race(name, args, drivers) {
  const out = join(work, name);
  execFileSync(program('arena/kartpilot-arena'), [...args, '--port', '0', '--out', out,
    ...drivers.flatMap((d) => ['--', d])], { stdio: 'ignore', timeout: 120000 });
  return readFileSync(join(out, 'replay.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
}

let large;
let serpentine;

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  work = mkdtempSync(join(tmpdir(), 'kartpilot-readable-'));
  const driver = program('kartpilot');
  large = race('large', ['--track', join(tracks, 'large.json'), '--laps', '1', '--tick-limit', '200'], [driver]);
  serpentine = race('serpentine', ['--track', join(tracks, 'serpentine.json'), '--laps', '3'],
    [driver, program('arena/kartpilot-arena-bot')]);
  server = await serve({ root: web, port: 0, extra: {
    '/large.jsonl': join(work, 'large/replay.jsonl'), '/serpentine.jsonl': join(work, 'serpentine/replay.jsonl'),
    '/hazards.jsonl': join(web, 'test/fixtures/hazards.replay.jsonl') } });
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await new Promise((done) => (server ? server.close(done) : done()));
  if (work) rmSync(work, { recursive: true, force: true });
});

// A page at 1400 × 900 showing a served replay; every failed request and
// page error is kept.
async function open(file) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(20000);
  page.on('pageerror', (e) => failed.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') failed.push(m.text()); });
  page.on('response', (r) => { if (r.status() >= 400) failed.push(`${r.status()} ${r.url()}`); });
  page.on('requestfailed', (r) => failed.push(`failed ${r.url()}`));
  await page.goto(`${base}/index.html?replay=${file}`);
  await page.waitForSelector('body[data-state="ready"]');
  await page.waitForLoadState('networkidle');
  return page;
}

const step = (page, index) => page.$eval('#scrub', (el, v) => { el.value = String(v); el.dispatchEvent(new Event('input')); }, index);
const toCanvas = (page, x, y) => page.evaluate(([tx, ty]) => window.kartpilotViewer.toCanvas(tx, ty), [x, y]);
const zoomOf = (page) => page.evaluate(() => window.kartpilotViewer.view.zoom);

// The canvas's pixels in a box (CSS pixels, clipped to the canvas).
function pixels(page, box) {
  return page.evaluate((b) => {
    const canvas = document.getElementById('track');
    const x = Math.max(0, Math.floor(b.x)); const y = Math.max(0, Math.floor(b.y));
    const w = Math.min(canvas.width - x, Math.ceil(b.w)); const h = Math.min(canvas.height - y, Math.ceil(b.h));
    return { x, y, w, h, data: [...canvas.getContext('2d').getImageData(x, y, w, h).data] };
  }, box);
}

// The bounding box of the pixels where two grabs of one box differ.
function changed(a, b) {
  let box = null;
  for (let i = 0; i < a.data.length; i += 4) {
    if ([0, 1, 2].every((k) => Math.abs(a.data[i + k] - b.data[i + k]) <= 8)) continue;
    const x = a.x + ((i / 4) % a.w); const y = a.y + Math.floor(i / 4 / a.w);
    box = box ? { x0: Math.min(box.x0, x), y0: Math.min(box.y0, y), x1: Math.max(box.x1, x), y1: Math.max(box.y1, y) }
      : { x0: x, y0: y, x1: x, y1: y };
  }
  return box && { ...box, w: box.x1 - box.x0 + 1, h: box.y1 - box.y0 + 1 };
}

// The label of the car at a track point, as it shows on the screen: what
// changes below the car when the names are turned on.
async function labelBox(page, car) {
  const at = await toCanvas(page, car.pos.x, car.pos.y);
  const around = { x: at.x - 160, y: at.y - 4, w: 320, h: 70 };
  await page.uncheck('#show-names');
  const without = await pixels(page, around);
  await page.check('#show-names');
  const withNames = await pixels(page, around);
  return changed(without, withNames);
}

const ticksOf = (lines) => lines.filter((l) => l.kind === 'tick');

test('a car\'s label is as tall on the screen at 16× as at 1×, and legible', async () => {
  const page = await open('large.jsonl');
  const ticks = ticksOf(large);
  const index = 120;
  await step(page, index);
  const car = ticks[index].cars[0];
  const fitted = await labelBox(page, car);
  assert.ok(fitted, 'a label at 1×');
  await page.click('h1');
  await page.keyboard.press('f');
  for (let i = 0; i < 8; i += 1) await page.keyboard.press('+');
  assert.equal(await zoomOf(page), 16);
  const zoomed = await labelBox(page, car);
  assert.ok(zoomed, 'a label at 16×');
  await page.screenshot({ path: join(artifacts, 'readable-large-16x.png') });
  assert.ok(fitted.h >= LABEL_MIN, `the label is ${fitted.h} px tall at 1×`);
  assert.ok(Math.abs(zoomed.h - fitted.h) <= 1, `the label is ${fitted.h} px tall at 1× and ${zoomed.h} px at 16×`);
  assert.ok(Math.abs(zoomed.w - fitted.w) <= 2, `the label is ${fitted.w} px wide at 1× and ${zoomed.w} px at 16×`);
  await page.close();
});

test('on the large track at "fit", the car is a marker that can be found', async () => {
  const page = await open('large.jsonl');
  await page.uncheck('#show-trails');
  await page.uncheck('#show-names');
  const ticks = ticksOf(large);
  const index = 150;
  await step(page, index);
  const car = ticks[index].cars[0];
  const at = await toCanvas(page, car.pos.x, car.pos.y);
  const grab = await pixels(page, { x: at.x - 40, y: at.y - 40, w: 80, h: 80 });
  // The first car's colour, the one the lap table's swatch shows.
  const colour = await page.$eval('#laps .swatch', (s) => getComputedStyle(s).backgroundColor);
  const want = colour.match(/\d+/g).map(Number);
  let box = null;
  for (let i = 0; i < grab.data.length; i += 4) {
    if (![0, 1, 2].every((k) => Math.abs(grab.data[i + k] - want[k]) <= 10)) continue;
    const x = (i / 4) % grab.w; const y = Math.floor(i / 4 / grab.w);
    box = box ? { x0: Math.min(box.x0, x), y0: Math.min(box.y0, y), x1: Math.max(box.x1, x), y1: Math.max(box.y1, y) }
      : { x0: x, y0: y, x1: x, y1: y };
  }
  assert.ok(box, `no pixel of the car's colour ${colour} near ${JSON.stringify(at)}`);
  const size = [box.x1 - box.x0 + 1, box.y1 - box.y0 + 1];
  assert.ok(Math.max(...size) >= CAR_MIN && Math.min(...size) >= CAR_MIN / 2,
    `the car is ${size.join(' × ')} px at "fit"`);
  await page.check('#show-names');
  await page.check('#show-trails');
  await page.screenshot({ path: join(artifacts, 'readable-large-fit.png') });
  await page.close();
});

test('following picks a zoom at which a tile reads, and turning it off leaves the view where it is', async () => {
  const page = await open('large.jsonl');
  const ticks = ticksOf(large);
  // The start, close to the grid's top edge: a view clamped to the track would move.
  await step(page, 0);
  await page.click('h1');
  await page.keyboard.press('f');
  const header = large[0];
  const [a, b] = [await toCanvas(page, 0, 0), await toCanvas(page, header.track.tile_width, 0)];
  assert.ok(b.x - a.x >= 150, `a tile is ${(b.x - a.x).toFixed(1)} px wide while following`);
  const car = ticks[0].cars[0];
  const followed = await toCanvas(page, car.pos.x, car.pos.y);
  const box = await page.$eval('#track', (c) => ({ w: c.clientWidth, h: c.clientHeight }));
  assert.ok(Math.abs(followed.x - box.w / 2) <= 1 && Math.abs(followed.y - box.h / 2) <= 1, JSON.stringify(followed));
  await page.uncheck('#follow');
  const left = await toCanvas(page, car.pos.x, car.pos.y);
  assert.ok(Math.abs(left.x - followed.x) <= 0.5 && Math.abs(left.y - followed.y) <= 0.5,
    `the car moved from ${JSON.stringify(followed)} to ${JSON.stringify(left)} when following ended`);
  await page.close();
});

test('the panel does not wrap at 1400 × 900 and the key fits the window, apart from the road', async () => {
  const page = await open('serpentine.jsonl');
  const ticks = ticksOf(serpentine);
  await step(page, ticks.length - 1);
  // Every cell of the table and every figure of the panel on one line.
  const wrapped = await page.$$eval('#laps th, #laps td, .clock', (cells) => cells
    .filter((cell) => {
      // The lines its text runs over: the tops of the text's boxes.
      const tops = new Set();
      const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const r of range.getClientRects()) if (r.width > 0) tops.add(Math.round(r.top));
      }
      return tops.size > 1;
    }).map((cell) => cell.textContent.trim()));
  assert.deepEqual(wrapped, []);
  await page.screenshot({ path: join(artifacts, 'readable-serpentine-panel.png') });
  const table = await page.$eval('#laps', (t) => ({ width: t.scrollWidth, room: t.parentElement.clientWidth }));
  assert.ok(table.width <= table.room, `the table is ${table.width} px wide in ${table.room}`);
  await page.close();

  const hazards = await open('hazards.jsonl');
  // The panel ends within the window; the last entry of the key scrolls into it.
  const panel = await hazards.$eval('aside', (a) => a.getBoundingClientRect().bottom);
  assert.ok(panel <= 900, `the panel ends at ${panel} px`);
  await hazards.$eval('#key li:last-child', (li) => li.scrollIntoView());
  const last = await hazards.$eval('#key li:last-child', (li) => li.getBoundingClientRect().bottom);
  assert.ok(last <= 900, `the key's last entry ends at ${last} px`);
  // Each swatch, as it shows on the panel's white, stands apart from the road's.
  const swatches = await hazards.$$eval('#key li', (items) => items.map((li) => ({
    kind: li.dataset.kind, colour: getComputedStyle(li.querySelector('.swatch')).backgroundColor })));
  const shown = (css) => {
    const [r, g, b, alpha = 1] = css.match(/[\d.]+/g).map(Number);
    return [r, g, b].map((v) => v * alpha + 255 * (1 - alpha));
  };
  const road = shown(swatches.find((s) => s.kind === 'road').colour);
  for (const s of swatches.filter((item) => item.kind.startsWith('modifier-'))) {
    const distance = Math.hypot(...shown(s.colour).map((v, k) => v - road[k]));
    assert.ok(distance >= 60, `${s.kind}: ${s.colour} is ${distance.toFixed(0)} from the road's ${road}`);
  }
  await hazards.screenshot({ path: join(artifacts, 'readable-hazards-key.png') });
  await hazards.close();
});

test('nothing the pages asked for was missing, and they raised no errors', () => {
  assert.deepEqual(failed, []);
});
