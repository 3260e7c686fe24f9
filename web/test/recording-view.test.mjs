// The viewer in a real browser with a recording and its explanation: the
// page, served from 127.0.0.1 by serve.mjs as a user starts it, shows at a
// tick the fan of candidate paths, the chosen path, the aim points, the next
// route tile, the panel and the scrub bar's marks. What it should show is
// read from the fixtures here, independently of the page's own reading. The
// fixtures are a real race, cut short (fixtures/make-fixtures.sh). A
// screenshot is kept in ARTIFACT_DIR (default web/test-output/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, readFileSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launch, near, pixelAt as pixelOf } from './browser.mjs';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const recordingFile = join(web, 'test/fixtures/recording.jsonl');
const explanationFile = join(web, 'test/fixtures/explanation.jsonl');
// The same match as the driver recorded it itself (KARTPILOT_RECORD).
const driverFile = join(web, 'test/fixtures/driver-recording.jsonl');
const artifacts = resolve(process.env.ARTIFACT_DIR || join(web, 'test-output'));

// Colours as the legend gives them.
const CHOSEN = '#111111';
const LOWEST_SCORE = '#ffbfd9';
const AIM = '#00e5ff';
const RACING_LINE = '#d500f9';
const NEXT_TILE = '#ffffff';
const BITS = [[1, 'throttle'], [2, 'reverse'], [4, 'left'], [8, 'right'], [16, 'drift'], [32, 'power-up']];
const LATE_US = 1e6 / 30;

//---------------------------------------------------------------------------
// The fixtures as the formats define them
//---------------------------------------------------------------------------

const tryJson = (text) => { try { return JSON.parse(text); } catch { return undefined; } };

// Ticks: every line received after the welcome that is JSON, answered by the
// lines sent after the name and the reply to the welcome, in order.
function readRecording(text) {
  const entries = text.split('\n').map((l, line) => ({ line, ...tryJson(l) })).slice(1);
  const received = (e) => (typeof e.in === 'string' ? e.in
    : typeof e.in_base64 === 'string' ? Buffer.from(e.in_base64, 'base64').toString('utf8') : undefined);
  const ins = entries.filter((e) => received(e) !== undefined && tryJson(received(e)) !== undefined);
  const outs = entries.filter((e) => typeof e.out === 'string');
  const welcome = tryJson(received(ins[0]));
  return {
    welcome, name: outs[0].out,
    ticks: ins.slice(1).map((e, k) => ({ line: e.line, t: e.t, message: tryJson(received(e)),
      answer: outs[k + 2] })),
  };
}
const recordingText = readFileSync(recordingFile, 'utf8');
const explanationText = readFileSync(explanationFile, 'utf8');
const recording = readRecording(recordingText);
const explanationLines = explanationText.trim().split('\n').map((l) => JSON.parse(l));
const explained = new Map(explanationLines.filter((l) => 'tick' in l).map((l) => [l.line, l]));
const track = recording.welcome.map;
const unit = Math.min(4, Math.max(0.5, Math.min(track.tile_width, track.tile_height) / 128));
const latencyOf = (tick) => (tick.answer ? tick.answer.t - tick.t : null);
const ownCar = (tick) => tick.message.cars.find((c) => c.id === recording.welcome.id);

//---------------------------------------------------------------------------
// Geometry: a point on one drawing, clear of the drawings above it
//---------------------------------------------------------------------------

const xy = (list) => list.filter((p) => Number.isFinite(p[0]) && Number.isFinite(p[1])).map(([x, y]) => ({ x, y }));
function toSegment(p, a, b) {
  const dx = b.x - a.x; const dy = b.y - a.y;
  const len = dx * dx + dy * dy;
  const f = len > 0 ? Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len)) : 0;
  return Math.hypot(p.x - a.x - f * dx, p.y - a.y - f * dy);
}
function toLine(p, points) {
  if (points.length === 1) return Math.hypot(p.x - points[0].x, p.y - points[0].y);
  let best = Infinity;
  for (let i = 1; i < points.length; i += 1) best = Math.min(best, toSegment(p, points[i - 1], points[i]));
  return best;
}
// The first candidate point at least `clear` pixels from every [points, clear] above.
function clearPoint(candidates, above) {
  const inside = (p) => p.x > 4 && p.y > 4 && p.x < track.tiles[0].length * track.tile_width - 4
    && p.y < track.tiles.length * track.tile_height - 4;
  return candidates.find((p) => inside(p) && above.every(([points, clear]) => points.length === 0
    || toLine(p, points) >= clear));
}

// What the planner layer draws at a tick, with the room each drawing takes.
function layers(index) {
  const tick = recording.ticks[index];
  const e = explained.get(tick.line);
  const start = e.car ? [{ x: e.car.x, y: e.car.y }] : [];
  const went = recording.ticks.slice(index, index + 61).map(ownCar).filter(Boolean).map((c) => c.pos);
  const cars = tick.message.cars.map((c) => [[c.pos], 48 * unit]);
  return {
    e, cars, went: [went, 8 * unit],
    fan: e.patterns.map((p) => ({ score: p.score, line: [[...start, ...xy(p.path)], 3 * unit] })),
    chosen: [[...start, ...xy(e.chosen.path)], 6 * unit],
    aim: xy(e.aim_points).map((p) => [[p], 9 * unit]),
  };
}

//---------------------------------------------------------------------------
// The page
//---------------------------------------------------------------------------

let child;
let browser;
let page;
let address;
const pageErrors = [];
const watch = (p) => {
  p.on('pageerror', (e) => pageErrors.push(e.message));
  p.on('console', (m) => { if (m.type() === 'error' && !m.text().includes('404')) pageErrors.push(m.text()); });
  return p;
};

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  child = spawn(process.execPath, [join(web, 'serve.mjs'), '--port', '0', recordingFile, explanationFile],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const [first] = await once(child.stdout, 'data');
  address = String(first).split('\n')[0];
  browser = await launch();
  page = watch(await browser.newPage({ viewport: { width: 1400, height: 900 }, deviceScaleFactor: 2 }));
  page.setDefaultTimeout(20000);
  await page.goto(address);
  await page.waitForSelector('body[data-state="ready"]');
});

after(async () => {
  await browser?.close();
  if (child && child.exitCode === null) {
    child.kill();
    await once(child, 'exit');
  }
});

const pixelAt = (p) => pixelOf(page, p.x, p.y);

async function step(index, on = page) {
  await on.$eval('#scrub', (el, v) => { el.value = String(v); el.dispatchEvent(new Event('input')); }, index);
  assert.equal(await on.textContent('#tick'), String(index + 1));
}

// A fresh page opened from disk with the given files (paths, or
// { name, text } made here), once it shows them (or refuses them: state).
async function openOnDisk(files, state = 'ready') {
  const local = watch(await browser.newPage({ viewport: { width: 1400, height: 900 }, deviceScaleFactor: 2 }));
  await local.goto(pathToFileURL(join(web, 'index.html')).href);
  // Paths as buffers too: playwright takes one or the other, not both.
  await local.setInputFiles('#file', files.map((f) => ({ name: typeof f === 'string' ? basename(f) : f.name,
    mimeType: 'application/x-ndjson', buffer: typeof f === 'string' ? readFileSync(f) : Buffer.from(f.text) })));
  await local.waitForSelector(`body[data-state="${state}"]`);
  return local;
}

// Alone, a recording still shows where the car went next: a white band that
// takes the track under it at least half way to white.
async function showsWhereTheCarWent(on, rec, index) {
  await step(index, on);
  const own = (tick) => tick.message.cars.find((c) => c.id === rec.welcome.id);
  const cars = rec.ticks[index].message.cars.map((c) => [[c.pos], 48 * unit]);
  const went = rec.ticks.slice(index + 1, index + 61).map(own).filter(Boolean).map((c) => c.pos);
  const onWent = clearPoint(went.slice(10), cars);
  assert.ok(onWent, 'a point where the car went, clear of the cars');
  const lit = await pixelOf(on, onWent.x, onWent.y);
  await on.uncheck('#show-planner');
  const dark = await pixelOf(on, onWent.x, onWent.y);
  await on.check('#show-planner');
  assert.ok(lit.slice(0, 3).every((v, i) => v >= dark[i] + (255 - dark[i]) / 2), `band ${lit} over ${dark}`);
}

test('serve.mjs serves the recording and its explanation as the page asks for them', async () => {
  assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/\?recording=recording\.jsonl&explanation=explanation\.jsonl$/);
  const served = await fetch(new URL('/recording.jsonl', address)).then((r) => r.text());
  assert.equal(served, recordingText);
  assert.equal(await page.getAttribute('body', 'data-mode'), 'recording');
  const summary = explanationLines.at(-1).summary;
  assert.ok(summary.reproduced);
  assert.match(await page.textContent('#status'),
    new RegExp(`^recording of 127\\.0\\.0\\.1:\\d+ · \\d cars · ${recording.ticks.length} ticks · .*every answer reproduced`));
  assert.equal(await page.textContent('#ticks'), String(recording.ticks.length));
});

test('the panel shows the command bits, score, progress and latency of the tick', async () => {
  const ticks = recording.ticks;
  const pick = (f) => ticks.findIndex((t, i) => f(t, explained.get(t.line), i));
  const cases = [
    ['the middle', Math.floor(ticks.length / 2)],
    ['a late reply', pick((t) => latencyOf(t) > LATE_US)],
    ['off the road', pick((t, e) => e.off_road)],
    ['a pattern without a score', pick((t, e) => e.patterns.some((p) => p.score === null))],
    ...[...new Set(ticks.filter((t) => t.answer).map((t) => t.answer.out))]
      .map((out) => [`sent ${out}`, pick((t) => t.answer && t.answer.out === out)]),
  ].filter(([, index]) => index >= 0);
  assert.ok(cases.length >= 1);
  for (const [name, index] of cases) {
    const tick = ticks[index];
    const e = explained.get(tick.line);
    await step(index);
    const sent = Number(tick.answer.out);
    const latency = latencyOf(tick);
    assert.equal(e.latency_us, latency, `${name}: the explanation's latency is the recording's`);
    const scores = e.patterns.map((p) => p.score).filter((s) => s !== null);
    const c = e.chosen.candidate;
    const expected = {
      command: String(sent),
      bits: BITS.filter(([bit]) => sent & bit).map(([, label]) => label),
      score: e.chosen.score === null ? '–' : e.chosen.score.toFixed(1),
      chosen: `candidate ${c} · pattern ${Math.floor(c / 61)} · switch tick ${60 - (c % 61)}`,
      progress: String(e.progress),
      next: e.next_tile ? `(${e.next_tile[0]}, ${e.next_tile[1]})` : '–',
      latency: `${(latency / 1000).toFixed(2)} ms${latency > LATE_US ? ' · late' : ''}`,
      offRoad: e.off_road ? 'yes' : 'no',
      low: Math.min(...scores).toFixed(1),
      high: Math.max(...scores).toFixed(1),
    };
    const shown = await page.evaluate(() => {
      const text = (id) => document.getElementById(id).textContent;
      return {
        command: text('p-command'),
        bits: [...document.querySelectorAll('#planner .bit.on')].map((b) => b.textContent),
        score: text('p-score'), chosen: text('p-chosen'), progress: text('p-progress'), next: text('p-next'),
        latency: text('p-latency'), offRoad: text('p-off-road'), low: text('p-low'), high: text('p-high'),
      };
    });
    assert.deepEqual(shown, expected, name);
  }
});

test('the fan, the chosen path, the aim points and the next tile are drawn', async () => {
  // A tick in the middle of the race, where the car moves.
  const index = Math.floor(recording.ticks.length / 2);
  await step(index);
  const { e, cars, went, fan, chosen, aim } = layers(index);
  const onChosen = clearPoint(chosen[0].slice(4), [...aim, ...cars]);
  assert.ok(onChosen, 'a point of the chosen path clear of the aim points and cars');
  assert.ok(near(await pixelAt(onChosen), CHOSEN), `chosen path at ${JSON.stringify(onChosen)}: ${await pixelAt(onChosen)}`);

  const lowest = Math.min(...fan.filter((p) => p.score !== null).map((p) => p.score));
  const worst = fan.find((p) => p.score === lowest);
  const better = fan.filter((p) => p.score !== null && p.score > lowest).map((p) => p.line);
  const onWorst = clearPoint(worst.line[0].slice(3), [...better, chosen, ...aim, ...cars]);
  assert.ok(onWorst, 'a point of the worst-scored path clear of what is drawn over it');
  assert.ok(near(await pixelAt(onWorst), LOWEST_SCORE, 8), `worst path: ${await pixelAt(onWorst)}`);

  // A ring of 6 units' radius, not a dot as the racing line's: hollow.
  const onAim = clearPoint(aim.map(([[p]]) => p), [...cars, chosen]);
  assert.ok(onAim, 'an aim point clear of the cars');
  const ring = { x: onAim.x + 6 * unit, y: onAim.y };
  assert.ok(near(await pixelAt(ring), AIM), `aim point's ring: ${await pixelAt(ring)}`);
  assert.ok(!near(await pixelAt(onAim), AIM, 40), `aim point's middle: ${await pixelAt(onAim)}`);

  const [tx, ty] = e.next_tile;
  const m = 5 * unit;
  const x0 = tx * track.tile_width + m; const y0 = ty * track.tile_height + m;
  const x1 = (tx + 1) * track.tile_width - m; const y1 = (ty + 1) * track.tile_height - m;
  const edge = [];
  for (let f = 0.1; f < 0.9; f += 0.05) {
    edge.push({ x: x0 + (x1 - x0) * f, y: y0 }, { x: x0 + (x1 - x0) * f, y: y1 },
      { x: x0, y: y0 + (y1 - y0) * f }, { x: x1, y: y0 + (y1 - y0) * f });
  }
  const onTile = clearPoint(edge, [...fan.map((p) => p.line), went, chosen, ...aim, ...cars]);
  assert.ok(onTile, 'a point of the next tile\'s frame clear of the paths');
  assert.ok(near(await pixelAt(onTile), NEXT_TILE), `next tile frame: ${await pixelAt(onTile)}`);

  // Without the planner layer the chosen path is gone.
  await page.uncheck('#show-planner');
  assert.ok(!near(await pixelAt(onChosen), CHOSEN, 40), `planner off: ${await pixelAt(onChosen)}`);
  await page.check('#show-planner');
  await page.screenshot({ path: join(artifacts, 'recording.png') });
});

// WCAG 2 contrast of two sRGB colours ([r, g, b] 0 to 255).
function contrast(a, b) {
  const linear = (v) => { const c = v / 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
  const luminance = ([r, g, b]) => 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}
const rgbOf = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const ROAD = '#5c6064';
const GRASS = '#3f7d38';

test('every colour of the fan\'s scale stands 3:1 against the road and the grass', async () => {
  // The scale the fan is drawn in at every twentieth of a tick's range, and
  // the stops of the legend's ramp.
  const { colours, ramp, none } = await page.evaluate(() => {
    const { rampColour, NO_SCORE } = window.kartpilotViewer;
    return { colours: [...Array(21).keys()].map((k) => rampColour(k / 20)), none: NO_SCORE,
      ramp: getComputedStyle(document.querySelector('.ramp')).backgroundImage.match(/rgb\([^)]*\)/g) };
  });
  const parse = (text) => text.match(/[0-9]+/g).map(Number);
  assert.deepEqual(parse(colours[0]), rgbOf(LOWEST_SCORE));
  assert.deepEqual(ramp.map(parse), [colours[0], colours[10], colours[20]].map(parse));
  for (const colour of [...colours.map(parse), rgbOf(none)]) {
    for (const ground of [ROAD, GRASS]) {
      assert.ok(contrast(colour, rgbOf(ground)) >= 3, `${colour} on ${ground}: ${contrast(colour, rgbOf(ground)).toFixed(2)}`);
    }
  }
  // The check itself: the dark blue the fan once began with fails it.
  assert.ok(contrast(rgbOf('#0d0887'), rgbOf(ROAD)) < 3);
});

test('in a screenshot, the lowest-scored path stands out from the ground beneath it', async () => {
  const index = Math.floor(recording.ticks.length / 2);
  await step(index);
  const { fan, chosen, aim, cars } = layers(index);
  const lowest = Math.min(...fan.filter((p) => p.score !== null).map((p) => p.score));
  const worst = fan.find((p) => p.score === lowest);
  const better = fan.filter((p) => p.score !== null && p.score > lowest).map((p) => p.line);
  const above = [...better, chosen, ...aim, ...cars];
  const points = worst.line[0].slice(3).filter((p) => clearPoint([p], above));
  assert.ok(points.length >= 3, `${points.length} points of the worst path clear of the rest`);
  const where = await page.evaluate((list) => {
    const r = document.getElementById('track').getBoundingClientRect();
    return list.map(({ x, y }) => {
      const p = window.kartpilotViewer.toCanvas(x, y);
      return { x: r.left + p.x, y: r.top + p.y };
    });
  }, points);
  // Pixels of the page's screenshot, read back through an image in the page.
  const sample = async () => {
    const png = (await page.screenshot()).toString('base64');
    return page.evaluate(async ([data, list, scale]) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const c = document.createElement('canvas');
      c.width = image.width; c.height = image.height;
      const g = c.getContext('2d');
      g.drawImage(image, 0, 0);
      return list.map(({ x, y }) => [...g.getImageData(Math.floor(x * scale), Math.floor(y * scale), 1, 1).data.slice(0, 3)]);
    }, [png, where, 2]);
  };
  const lit = await sample();
  await page.uncheck('#show-planner');
  const ground = await sample();
  await page.check('#show-planner');
  // Where the path crosses a box or a modifier, the ground is neither: those points are left out.
  const onGround = lit.map((colour, i) => [colour, ground[i], points[i]])
    .filter(([, beneath]) => [ROAD, GRASS].some((g) => near([...beneath, 255], g, 12)));
  assert.ok(onGround.length >= 3, `${onGround.length} points of the worst path over road or grass`);
  for (const [colour, beneath, point] of onGround) {
    assert.ok(contrast(colour, beneath) >= 3, `at ${JSON.stringify(point)}: ${colour} over ${beneath}, ${contrast(colour, beneath).toFixed(2)}:1`);
  }
});

test('following the own car keeps it in the middle as the recording plays', async () => {
  await step(0);
  await page.check('#follow');
  const box = await page.$eval('#track', (c) => ({ w: c.clientWidth, h: c.clientHeight }));
  for (const index of [0, 15, recording.ticks.length - 1]) {
    await step(index);
    const car = ownCar(recording.ticks[index]);
    const at = await page.evaluate(([x, y]) => window.kartpilotViewer.toCanvas(x, y), [car.pos.x, car.pos.y]);
    assert.ok(Math.abs(at.x - box.w / 2) <= 1 && Math.abs(at.y - box.h / 2) <= 1, `tick ${index + 1}: ${JSON.stringify(at)}`);
  }
  await page.screenshot({ path: join(artifacts, 'recording-follow.png') });
  await page.click('#zoom-fit');
  assert.ok(!(await page.isChecked('#follow')));
});

test('the scrub bar marks late replies and ticks off the road', async () => {
  const marked = (kind) => page.$$eval(`#marks span.${kind}`, (spans) => spans.map((s) => Number(s.dataset.index)));
  const indices = (f) => recording.ticks.map((t, i) => (f(t) ? i : -1)).filter((i) => i >= 0);
  assert.deepEqual(await marked('late'), indices((t) => latencyOf(t) > LATE_US));
  assert.deepEqual(await marked('off-road'), indices((t) => explained.get(t.line).off_road));
});

test('a hand-edited copy with late replies and ticks off the road marks them', async () => {
  // A local race answers within a millisecond and its driver stays on the
  // road, so this copy of the fixtures is edited here: two answers come
  // 50 ms later (and every entry after them with them), three ticks are off
  // the road.
  const late = [5, 30];
  const offRoad = [12, 13, 14];
  const DELAY = 50000;
  const entries = recordingText.trim().split('\n').map((l) => JSON.parse(l));
  for (const index of late) {
    for (let i = recording.ticks[index].answer.line; i < entries.length; i += 1) entries[i].t += DELAY;
  }
  const ex = explanationText.trim().split('\n').map((l) => JSON.parse(l));
  for (const e of ex) {
    const index = recording.ticks.findIndex((t) => 'tick' in e && t.line === e.line);
    if (late.includes(index)) e.latency_us += DELAY;
    if (offRoad.includes(index)) e.off_road = true;
  }
  const text = (list) => `${list.map((o) => JSON.stringify(o)).join('\n')}\n`;
  const edited = await openOnDisk([{ name: 'late.jsonl', text: text(entries) }]);
  const marked = (kind) => edited.$$eval(`#marks span.${kind}`, (spans) => spans.map((s) => Number(s.dataset.index)));
  assert.deepEqual(await marked('late'), late, 'from the recording alone');
  assert.deepEqual(await marked('off-road'), []);

  await edited.setInputFiles('#file', { name: 'late-explained.jsonl', mimeType: 'application/x-ndjson',
    buffer: Buffer.from(text(ex)) });
  await edited.waitForFunction(() => document.getElementById('status').textContent.endsWith('every answer reproduced'));
  assert.deepEqual(await marked('late'), late);
  assert.deepEqual(await marked('off-road'), offRoad);
  await step(late[0], edited);
  const latency = latencyOf(recording.ticks[late[0]]) + DELAY;
  assert.equal(await edited.textContent('#p-latency'), `${(latency / 1000).toFixed(2)} ms · late`);
  assert.equal(await edited.textContent('#p-off-road'), 'no');
  await step(offRoad[0], edited);
  assert.equal(await edited.textContent('#p-off-road'), 'yes');
  assert.ok(!(await edited.textContent('#p-latency')).includes('late'));
  await edited.close();
});

test('a recording the driver wrote itself opens like the arena\'s', async () => {
  const driverText = readFileSync(driverFile, 'utf8');
  const driver = readRecording(driverText);
  const lines = driverText.trim().split('\n').map((l) => JSON.parse(l));
  // Both sides of one match: the same tick messages, the same answers.
  assert.deepEqual(driver.ticks.map((t) => t.message), recording.ticks.map((t) => t.message));
  assert.deepEqual(driver.ticks.map((t) => t.answer.out), recording.ticks.map((t) => t.answer.out));

  const local = await openOnDisk([driverFile]);
  const ids = new Set(driver.ticks.flatMap((t) => t.message.cars.map((c) => c.id)));
  assert.equal(await local.textContent('#status'), [`recording of ${lines[0].server}`, `${ids.size} cars`,
    `${driver.ticks.length} ticks`, `ended: ${lines.at(-1).end}`, 'no explanation'].join(' · '));
  for (const index of [0, Math.floor(driver.ticks.length / 2), driver.ticks.length - 1]) {
    const tick = driver.ticks[index];
    await step(index, local);
    // The driver's latency, by its own clock.
    const latency = tick.answer.t - tick.t;
    assert.deepEqual([await local.textContent('#p-command'), await local.textContent('#p-latency')],
      [tick.answer.out, `${(latency / 1000).toFixed(2)} ms${latency > LATE_US ? ' · late' : ''}`], `tick ${index + 1}`);
  }
  await showsWhereTheCarWent(local, driver, Math.floor(driver.ticks.length / 2));
  await local.close();
});

test('files that lie, or try markup, are shown as text and their bad lines skipped', async () => {
  const markup = '<img src=x onerror="window.owned=1">';
  const rec = recordingText.trim().split('\n');
  const header = JSON.parse(rec[0]);
  rec[0] = JSON.stringify({ ...header, server: markup });
  const nameLine = rec.findIndex((l) => 'out' in JSON.parse(l));
  rec[nameLine] = JSON.stringify({ ...JSON.parse(rec[nameLine]), out: markup });
  // Bad lines at the end, so that the line numbers the explanation names stay.
  rec.push('{"t": 1, "in": ', '[]', '{"t": 2, "what": 3}');
  const ex = explanationText.trim().split('\n');
  const index = 3;
  const line = recording.ticks[index].line;
  const at = ex.findIndex((l) => l.startsWith('{"tick"') && JSON.parse(l).line === line);
  const broken = JSON.parse(ex[at]);
  broken.chosen.score = null;
  broken.patterns.forEach((p, i) => { p.score = i % 2 ? null : p.score; });
  ex[at] = JSON.stringify(broken).replace(/"x":[-0-9.e]+/, '"x":1e400');
  ex.splice(1, 0, 'not json', `{"tick": 1, "line": 1, "note": "${markup.replace(/"/g, '\\"')}"}`);
  const other = await openOnDisk([{ name: 'explanation.jsonl', text: ex.join('\n') },
    { name: 'recording.jsonl', text: rec.join('\n') }]);
  const status = await other.textContent('#status');
  assert.ok(status.startsWith(`recording of ${markup} · `), status);
  // Three bad recording lines, one bad explanation line; the explained tick
  // on line 1 (the name, not a tick) is not in the recording.
  assert.ok(status.includes('1 explained tick not in the recording · 4 unreadable lines skipped'), status);
  // No image but the season page's chart, which is part of the page.
  assert.equal(await other.evaluate(() => document.querySelectorAll('img:not(#season-chart)').length), 0);
  assert.equal(await other.evaluate(() => window.owned), undefined);
  await step(index, other);
  assert.equal(await other.textContent('#p-score'), '–');
  await other.close();
});

test('opened from disk, a recording and then its explanation', async () => {
  const local = await openOnDisk([recordingFile]);
  assert.ok((await local.textContent('#status')).endsWith('no explanation'));
  assert.equal(await local.textContent('#p-chosen'), 'not explained');
  const late = recording.ticks.map((t, i) => (latencyOf(t) > LATE_US ? i : -1)).filter((i) => i >= 0);
  assert.deepEqual(await local.$$eval('#marks span.late', (s) => s.map((x) => Number(x.dataset.index))), late);
  await showsWhereTheCarWent(local, recording, Math.floor(recording.ticks.length / 2));

  await local.setInputFiles('#file', explanationFile);
  await local.waitForFunction(() => document.getElementById('status').textContent.endsWith('every answer reproduced'));
  const e = explained.get(recording.ticks[0].line);
  assert.equal(await local.textContent('#p-progress'), String(e.progress));
  await local.click('#track'); // the keys go to the player, not to the checkbox last used
  await local.keyboard.press('ArrowRight');
  assert.equal(await local.textContent('#tick'), '2');
  await local.close();
});

test('an explanation of another match is refused, and the recording shown alone', async () => {
  const otherRecordingFile = join(web, 'test/fixtures/other-recording.jsonl');
  const otherExplanationFile = join(web, 'test/fixtures/other-explanation.jsonl');
  const other = readFileSync(otherExplanationFile, 'utf8').split('\n')[0];
  const otherTrack = JSON.parse(other).track;
  const otherRecording = readRecording(readFileSync(otherRecordingFile, 'utf8'));
  const size = (map) => `${map.tiles[0].length} × ${map.tiles.length}`;
  const edited = (edit) => {
    const ex = explanationText.trim().split('\n').map((l) => JSON.parse(l));
    edit(ex);
    return `${ex.map((o) => JSON.stringify(o)).join('\n')}\n`;
  };
  const changed = 7;
  const said = (Number(recording.ticks[changed].answer.out) + 1) % 64;
  const cases = [
    { name: 'another track\'s explanation', files: [recordingFile, otherExplanationFile], shown: recording,
      status: `Refused other-explanation.jsonl: it explains another match than recording.jsonl (it names the recording "other-recording.jsonl"): its track is not this recording's map (${size(otherTrack)} tiles against ${size(track)}). The recording is shown alone.` },
    { name: 'this explanation with another track\'s recording', files: [otherRecordingFile, explanationFile],
      shown: otherRecording,
      status: `Refused explanation.jsonl: it explains another match than other-recording.jsonl (it names the recording "recording.jsonl"): its track is not this recording's map (${size(track)} tiles against ${size(otherRecording.welcome.map)}). The recording is shown alone.` },
    { name: 'another car', shown: recording,
      files: [recordingFile, { name: 'car.jsonl', text: edited((ex) => { ex[0].own_id = 1; }) }],
      status: 'Refused car.jsonl: it explains another match than recording.jsonl (it names the recording "recording.jsonl"): it explains car 1, and this recording\'s own car is 0. The recording is shown alone.' },
    { name: 'another answer', shown: recording,
      files: [recordingFile, { name: 'answer.jsonl', text: edited((ex) => {
        ex.find((l) => l.line === recording.ticks[changed].line).recorded = said;
      }) }],
      status: `Refused answer.jsonl: it explains another match than recording.jsonl (it names the recording "recording.jsonl"): at tick ${changed + 1} it says the answer was ${said}, and the recording holds ${recording.ticks[changed].answer.out}. The recording is shown alone.` },
    // Every tick number one on, every answer still the recording's own.
    { name: 'shifted tick numbers', shown: recording,
      files: [recordingFile, { name: 'shifted.jsonl', text: edited((ex) => {
        for (const l of ex) if ('tick' in l) l.tick += 1;
      }) }],
      status: `Refused shifted.jsonl: it explains another match than recording.jsonl (it names the recording "recording.jsonl"): its tick 2 names line 5, where the recording has tick 1. The recording is shown alone.` },
  ];
  for (const c of cases) {
    const local = await openOnDisk(c.files, 'refused');
    const status = await local.textContent('#status');
    assert.equal(status, c.status, c.name);
    assert.equal(await local.textContent('#ticks'), String(c.shown.ticks.length), c.name);
    assert.equal(await local.textContent('#p-chosen'), 'not explained', c.name);
    // No racing line of either explanation is drawn.
    for (const points of [JSON.parse(other).route.points, explanationLines[0].route.points]) {
      for (const [x, y] of points) {
        const inside = x < c.shown.welcome.map.tiles[0].length * c.shown.welcome.map.tile_width
          && y < c.shown.welcome.map.tiles.length * c.shown.welcome.map.tile_height;
        if (inside) assert.ok(!near(await pixelOf(local, x, y), RACING_LINE, 40), `${c.name}: a line at ${x}, ${y}`);
      }
    }
    await local.close();
  }
});

test('the pages raised no errors', () => {
  assert.deepEqual(pageErrors, []);
});
