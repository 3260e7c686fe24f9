// The viewer's reading of replays and its lap bookkeeping, without a page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const here = dirname(fileURLToPath(import.meta.url));
const sandbox = {};
sandbox.globalThis = sandbox;
vm.runInNewContext(readFileSync(join(here, '../words.js'), 'utf8'), sandbox);
vm.runInNewContext(readFileSync(join(here, '../reading.js'), 'utf8'), sandbox);
// Values made in the sandbox's realm, as plain values of this one.
const plain = (value) => JSON.parse(JSON.stringify(value));
const api = sandbox.kartpilotReading;
const parseReplay = (text) => plain(api.parseReplay(text));
const lapSummary = (replay) => plain(api.lapSummary(replay));
const { seconds } = api;

const track = { tile_width: 100, tile_height: 100, tiles: [['/', '-', '`'], ['\\', '-', ',']],
  modifiers: [{ type: 'ice', x: 1, y: 2, width: 3, height: 4 }, { type: 'Ice', x: 0, y: 0, width: 5, height: 5 },
    { type: 'mud', x: 0, y: 0, width: 0, height: 5 }],
  path: [{ tile_x: 0, tile_y: 0 }, { tile_x: 2, tile_y: 1 }] };
const header = (extra = {}) => JSON.stringify({ kind: 'header', version: 1, track, laps: 2, seed: 1,
  tick_seconds: 0.05, players: [{ id: 0, name: 'Pellumrin' }, { id: 3, name: 'Rival' }], ...extra });
const car = (id, x, lap, finished = false) => ({ id, pos: { x, y: 50 }, direction: { x: 1, y: 0 },
  velocity: { x: 3, y: 4 }, powerup: 'none', command: 1, lap, checkpoint: 1, finished, off_road: false });
const tick = (n, cars) => JSON.stringify({ kind: 'tick', tick: n, cars, shells: [], boxes: [] });
const join_ = (...lines) => lines.join('\n');

test('reads the track, the players, the ticks and the result', () => {
  const result = JSON.stringify({ kind: 'result', ticks: 3, players: [
    { id: 0, name: 'Pellumrin', laps: 2, finished: true, lap_ticks: [2, 1], best_lap_ticks: 1, total_ticks: 3 }] });
  const r = parseReplay(join_(header({ line: [{ x: 1, y: 2 }, { x: 'a', y: 1 }, { x: 3, y: 4 }] }),
    tick(1, [car(0, 10, 0), car(3, 20, 0)]), tick(2, [car(0, 11, 1)]), result, ''));
  assert.equal(r.track.columns, 3);
  assert.equal(r.track.rows, 2);
  assert.deepEqual((r.track.shapes[1]), ['corner_ne', 'horizontal', 'corner_nw']);
  // Kind words are exact: "Ice" is grass; empty areas are dropped.
  assert.deepEqual(r.track.modifiers.map((m) => m.type), ['ice', 'grass']);
  assert.equal(r.ticks.length, 2);
  assert.equal(r.ticks[0].cars[1].speed, 5);
  assert.deepEqual(r.players.map((p) => p.name), ['Pellumrin', 'Rival']);
  assert.equal(r.laps, 2);
  assert.equal(r.tickSeconds, 0.05);
  assert.equal(r.line.length, 2);
  assert.equal(r.result.ticks, 3);
});

test('tolerates a race cut short, blank lines, CRLF and unknown lines', () => {
  const cases = [
    { name: 'no result', text: join_(header(), tick(1, [car(0, 1, 0)])), ticks: 1 },
    { name: 'last line cut', text: join_(header(), tick(1, [car(0, 1, 0)]), '{"kind": "ti'), ticks: 1 },
    { name: 'CRLF and blanks', text: `${header()}\r\n\r\n${tick(1, [car(0, 1, 0)])}\r\n  \r\n`, ticks: 1 },
    { name: 'unknown kinds', text: join_(header(), '{"kind": "chat"}', '[1]', tick(1, [])), ticks: 1 },
    { name: 'cars without position', text: join_(header(), tick(1, [{ id: 0 }, { id: 0, pos: { x: 1e400, y: 0 } }])), ticks: 1 },
  ];
  for (const c of cases) {
    const r = parseReplay(c.text);
    assert.equal(r.ticks.length, c.ticks, c.name);
    assert.equal(r.result, null, c.name);
  }
  const lone = parseReplay(join_(header(), tick(1, [{ id: 0 }, { id: 0, pos: { x: 1e400, y: 0 } }])));
  assert.equal(lone.ticks[0].cars.length, 0);
});

test('refuses what it cannot play, saying why', () => {
  const bad = (tracked) => join_(header().replace(JSON.stringify(track), JSON.stringify(tracked)));
  const cases = [
    ['', 'the replay is empty'],
    [' \n\n', 'the replay is empty'],
    [tick(1, []), 'the replay does not start with a header line'],
    ['not json', 'the replay does not start with a header line'],
    [join_(header(), '{oops', tick(1, [])), 'line 2 of the replay is not JSON'],
    [JSON.stringify({ kind: 'header' }), 'the replay header holds no track'],
    [bad({ ...track, tile_width: 0 }), 'the track\'s "tile_width" must be a whole number of pixels from 1 to 4096'],
    [bad({ ...track, tile_height: 12.5 }), 'the track\'s "tile_height" must be a whole number of pixels from 1 to 4096'],
    [bad({ ...track, tiles: [] }), 'the track has no "tiles" rows'],
    [bad({ ...track, tiles: [['-'], '-'] }), 'row 1 of "tiles" is not an array'],
    [bad({ ...track, tiles: [['-', '-'], ['-']] }), 'row 1 of "tiles" has 1 tiles, row 0 has 2'],
  ];
  for (const [text, message] of cases) {
    assert.throws(() => parseReplay(text), (e) => e.message === message, message);
  }
});

test('map keys are found regardless of case, as the driver finds them', () => {
  const odd = { Tile_Width: 64, TILE_HEIGHT: 64, Tiles: [['+']], Path: [{ Tile_X: 0, tile_y: 0 }] };
  const r = parseReplay(JSON.stringify({ kind: 'header', track: odd }));
  assert.equal(r.track.tw, 64);
  assert.equal(r.track.shapes[0][0], 'crossing');
  assert.deepEqual(r.track.path[0], { x: 0, y: 0 });
  assert.equal(r.laps, 3);
  assert.equal(r.tickSeconds, 0.0333333351);
});

test('laps come from the result, else from the ticks at which "lap" grows', () => {
  const ticks = [tick(1, [car(0, 1, 0), car(3, 1, 0)]), tick(2, [car(0, 2, 1), car(3, 2, 0)]),
    tick(5, [car(0, 3, 1), car(3, 3, 2)]), tick(9, [car(0, 4, 2, true), car(3, 4, 2, true)])];
  const result = JSON.stringify({ kind: 'result', ticks: 9, players: [
    { id: 0, laps: 2, finished: true, lap_ticks: [2, 7], best_lap_ticks: 2, total_ticks: 9 },
    { id: 3, laps: 2, finished: false, lap_ticks: [5, 4] }] });

  const cut = lapSummary(parseReplay(join_(header(), ...ticks)));
  assert.deepEqual((cut[0].ends), [1, 3]);
  assert.deepEqual((cut[0].lapTicks), [2, 7]);
  assert.equal(cut[0].best, 2);
  assert.equal(cut[0].finished, true);
  // Two laps at once (a tick skipped): both end at the same tick.
  assert.deepEqual((cut[1].ends), [2, 2]);
  assert.deepEqual((cut[1].lapTicks), [5, 0]);

  const full = lapSummary(parseReplay(join_(header(), ...ticks, result)));
  assert.deepEqual((full[1].lapTicks), [5, 4]);
  assert.equal(full[1].best, 4);
  assert.equal(full[1].finished, false);
});

test('lap times in seconds', () => {
  assert.equal(seconds(398, 0.0333333351), '13.27 s');
  assert.equal(seconds(0, 0.05), '0.00 s');
});

test('reads grids up to the arena\'s 1000 tiles a side, and no larger', () => {
  const grid = (columns, rows) => Array.from({ length: rows }, () => Array(columns).fill('-'));
  const read = (tiles) => parseReplay(header({ track: { ...track, tiles } }));
  assert.equal(read(grid(1000, 1)).track.columns, 1000);
  assert.equal(read(grid(1, 1000)).track.rows, 1000);
  assert.throws(() => read(grid(1001, 1)), /row 0 of "tiles" must hold 1 to 1000 tiles/);
  assert.throws(() => read(grid(1, 1001)), /the track has more than 1000 rows/);
});
