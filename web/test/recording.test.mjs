// The viewer's reading of recordings and explanations, without a page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const here = dirname(fileURLToPath(import.meta.url));
const sandbox = { atob, TextDecoder };
sandbox.globalThis = sandbox;
vm.runInNewContext(readFileSync(join(here, '../words.js'), 'utf8'), sandbox);
vm.runInNewContext(readFileSync(join(here, '../reading.js'), 'utf8'), sandbox);
const api = sandbox.kartpilotReading;
// Values made in the sandbox's realm, as plain values of this one (typed
// arrays become plain arrays; NaN becomes null).
const plain = (value) => JSON.parse(JSON.stringify(value, (k, v) => (ArrayBuffer.isView(v) ? [...v] : v)));

const map = { tile_width: 100, tile_height: 100, tiles: [['/', '`'], ['\\', ',']], modifiers: [], path: [] };
const lines = (...objects) => objects.map((o) => (typeof o === 'string' ? o : JSON.stringify(o))).join('\n');
const head = { kartpilot_recording: 1, started: '2026-12-20T07:31:02.123456Z', server: '10.0.0.7:31337', driver: 'x' };
const msg = (x) => JSON.stringify({ cars: [{ id: 3, pos: { x, y: 50 }, direction: { x: 1, y: 0 }, velocity: { x: 2, y: 0 } }] });
const welcome = { t: 100, in: JSON.stringify({ id: 3, map }) };
// Latin-1 "é" (0xe9) inside a string: not UTF-8, still a tick message.
const latin1 = Buffer.concat([Buffer.from('{"cars":[{"id":3,"pos":{"x":7,"y":8},"powerup":"'), Buffer.from([0xe9]),
  Buffer.from('"}]}')]).toString('base64');

test('a recording: entries, the welcome, the ticks, answers paired in order', () => {
  const text = lines(head,
    { t: 10, out: 'Pellumrin' },
    { t: 50, in: 'not json, before the welcome' },
    welcome,
    { t: 200, out: '1' },
    { t: 1000, in: msg(10) },              // line 5: tick 1, answered at 1400
    'garbage that is not JSON',
    { t: 1400, out: '9' },
    { t: 2000, in: 'hello' },              // not JSON: no tick
    { t: 2100, in_dropped: 1073741825 },
    { t: 35000, in_base64: latin1 },      // line 10: tick 2
    [1, 2],
    { t: 68333, out: '5' },                // 33333 µs: one tick exactly, not late
    { t: 70000, in: msg(30) },             // line 13: tick 3, answered 33334 µs later: late
    { t: 103334, out: '1' },
    { t: 110000, in: msg(40) },            // line 15: tick 4, never answered
    { t: 115000, in: 'DISCONNECTED' },
    { t: 116000, in: msg(50) },            // after the end: no tick
    { t: 120000, end: 'server_said_disconnected' },
    '');
  const rec = api.parseRecording(text);
  assert.equal(rec.server, '10.0.0.7:31337');
  assert.equal(rec.ownId, 3);
  assert.equal(rec.ownName, 'Pellumrin');
  assert.equal(rec.welcomeLine, 3);
  assert.equal(rec.track.columns, 2);
  assert.deepEqual(plain(rec.end), { t: 120000, why: 'server_said_disconnected' });
  assert.equal(rec.skipped, 2);
  assert.equal(rec.dropped, 1);

  const race = plain(api.joinRecording(rec, null));
  assert.deepEqual(race.ticks.map((t) => [t.tick, t.line, t.t, t.command, t.latency, t.late]), [
    [1, 5, 1000, 9, 400, false],
    [2, 10, 35000, 5, 33333, false],
    [3, 13, 70000, 1, 33334, true],
    [4, 15, 110000, null, null, false],
  ]);
  assert.deepEqual(race.ticks[1].cars.map((c) => [c.id, c.x, c.y, c.powerup]), [[3, 7, 8, '\ufffd']]);
  assert.deepEqual(race.players, [{ id: 3, name: 'Pellumrin' }]);
  assert.equal(race.ticks[0].offRoad, false);
  assert.deepEqual(race.line, []);
});

test('tick members are found regardless of case; cars without a finite position are left out', () => {
  const odd = JSON.stringify({ CARS: [{ Id: 1, POS: { X: 5, y: 6 }, Width: 20, HEIGHT: 12 },
    { id: 2, pos: { x: 'a', y: 1 } }, { id: 4 }, { id: 6, pos: { x: 1, y: 1 }, width: -3, height: 1e9 }],
    Shells: [{ x: 1, y: 2, type: 'red' }, { x: null, y: 1 }], boxes: 'none' });
  const race = plain(api.joinRecording(api.parseRecording(lines(head, welcome, { t: 1, in: odd }, '{"t": 2, "in": "1e400"}')), null));
  // A car's size is kept only when it is one: along its heading, then across.
  assert.deepEqual(race.ticks[0].cars.map((c) => [c.id, c.x, c.y, c.length, c.breadth]), [[1, 5, 6, 20, 12], [6, 1, 1, 0, 0]]);
  assert.deepEqual(race.ticks[0].shells.map((s) => s.type), ['red']);
  assert.deepEqual(race.ticks[0].boxes, []);
  // A tick message that is JSON but not an object is still a tick.
  assert.equal(race.ticks.length, 2);
  assert.deepEqual(race.ticks[1].cars, []);
});

test('refuses a recording it cannot show, saying why', () => {
  const cases = [
    ['', 'the recording is empty'],
    [lines({ kartpilot_explanation: 1 }), 'the recording does not start with its header line'],
    // Another version is refused by number, in the C++ reader's words.
    [lines({ ...head, kartpilot_recording: 2 }, welcome), 'recording format version 2; this build reads version 1'],
    [lines({ ...head, kartpilot_recording: '1' }, welcome), 'recording format version "1"; this build reads version 1'],
    [lines(head, { t: 0, out: 'name' }, { t: 5, end: 'connect_failed' }),
      'the recording holds no welcome (the connection ended: connect_failed)'],
    [lines(head, { t: 5, in: 'no json here' }), 'the recording holds no welcome'],
    [lines(head, { t: 5, in: 'DISCONNECTED' }, welcome), 'the recording holds no welcome'],
    [lines(head, { t: 5, in: '{"id": 1, "map": 7}' }), 'the welcome holds no "map"'],
    [lines(head, { t: 5, in: JSON.stringify({ id: 1, map: { ...map, tile_width: 0 } }) }),
      'the track\'s "tile_width" must be a whole number of pixels from 1 to 4096'],
  ];
  for (const [text, message] of cases) {
    assert.throws(() => api.parseRecording(text), (e) => e.message === message, message);
  }
});

test('the kind of a file is told by its first line, else by its whole text', () => {
  const cases = [
    [lines(head, welcome), 'recording'],
    [lines({ kartpilot_explanation: 1, own_id: 0 }), 'explanation'],
    [lines({ kind: 'header', version: 1 }, { kind: 'tick' }), 'replay'],
    // A track file or a welcome over many lines, members in any case.
    [JSON.stringify(map, null, 2), 'track'],
    [JSON.stringify({ Tiles: [['-']] }), 'track'],
    [`${JSON.stringify({ id: 3, map })}\n`, 'welcome'],
    [JSON.stringify({ id: 3, map: 'not an object' }), 'other'],
    ['[1, 2]', 'other'],
    ['{"kartpilot_recording": 1', 'not-json'],
    [lines({ kind: 'header' }, 'cut sh'), 'replay'],
    [lines({ kind: 'tick' }, { kind: 'tick' }), 'not-json'],
    ['', 'empty'],
    [' \r\n\n', 'empty'],
  ];
  for (const [text, kind] of cases) assert.equal(api.kindOf(text), kind, text);
});

const expl = (extra = {}) => ({ tick: 1, line: 5, latency_us: 412, recorded: 9, recomputed: 9,
  car: { x: 10, y: 50, vx: 2, vy: 0, dx: 1, dy: 0 }, progress: 0, next_tile: [1, 0], moving_backwards: false,
  aim_points: [[60, 50], [90, 60]], aim_first_index: 1,
  chosen: { candidate: 183, pattern: 3, switch_tick: 0, score: 1234.5, command: 5, path: [[11, 50], [12, 50]] },
  patterns: [{ pattern: 0, candidate: 0, switch_tick: 60, score: 10.25, path: [[11, 50]] }],
  off_road: false, ...extra });
const explHead = { kartpilot_explanation: 1, recording: 'r.jsonl', own_id: 3,
  route: { tiles: [[0, 0], [1, 0], 'x'], points: [[50, 50], [150, 50]] }, track: map };

test('an explanation: scores that are not finite are null, broken points are gaps, bad lines are skipped', () => {
  const text = lines(explHead,
    expl(),
    '{"tick": 2, "line": 7, "chosen": {"score": 1e400, "path": [[1, 2], [1e400, 3], "x", [4]]},'
      + ' "patterns": [{"score": null}, 7], "latency_us": null, "recorded": null, "car": {"x": 1}, "off_road": true}',
    '{"tick": "3", "line": 9}',
    '{"tick": 4, "line": -1}',
    'not json',
    { summary: { ticks: 2, reproduced: false, first_difference: { tick: 2, line: 7, recorded: 9, recomputed: 5 } } });
  const parsed = api.parseExplanation(text);
  // Checked before plain(), which would turn an infinity into null too.
  assert.equal(parsed.ticks[1].chosen.score, null);
  const ex = plain(parsed);
  assert.equal(ex.ownId, 3);
  assert.deepEqual(ex.routeTiles, [{ x: 0, y: 0 }, { x: 1, y: 0 }]);
  assert.equal(ex.skipped, 3);
  assert.deepEqual(ex.summary, { ticks: 2, reproduced: false,
    firstDifference: { tick: 2, line: 7, recorded: 9, recomputed: 5 } });
  const [first, second] = ex.ticks;
  assert.equal(first.chosen.score, 1234.5);
  assert.deepEqual(first.chosen.path, [11, 50, 12, 50]);
  assert.deepEqual(first.nextTile, { x: 1, y: 0 });
  assert.equal(second.chosen.score, null);
  assert.deepEqual(second.chosen.path, [1, 2, null, null, null, null, null, null]);
  assert.deepEqual(second.patterns.map((p) => p.score), [null]);
  assert.equal(second.latency, null);
  assert.equal(second.car, null);
  assert.equal(second.offRoad, true);
  assert.throws(() => api.parseExplanation(lines(head)),
    (e) => e.message === 'the explanation does not start with its header line');
});

test('explained ticks join the recording by line and bring their latency and command', () => {
  const rec = api.parseRecording(lines(head, { t: 0, out: 'me' }, welcome, { t: 200, out: '1' },
    { t: 1000, in: msg(10) },                  // line 4
    { t: 1300, out: '1' },
    { t: 2000, in: '{"cars": []} trailing' },  // line 6: not JSON here, a tick for the driver
    { t: 2500, out: '4' },
    { t: 3000, in: msg(20) },                  // line 8
    { t: 3100, out: '8' }));
  const ex = api.parseExplanation(lines(explHead,
    expl({ tick: 1, line: 4, latency_us: 50000, recorded: 1, off_road: true }),
    expl({ tick: 2, line: 6, latency_us: 500, recorded: 4 }),
    expl({ tick: 3, line: 8, latency_us: null, recorded: null }),
    expl({ tick: 4, line: 9 })));
  const race = plain(api.joinRecording(rec, ex));
  assert.deepEqual(race.ticks.map((t) => [t.tick, t.line, t.command, t.latency, t.late, t.offRoad]), [
    [1, 4, 1, 50000, true, true],
    [2, 6, 4, 500, false, false],
    [3, 8, null, null, false, false],
  ]);
  assert.equal(race.ticks[0].explained.chosen.candidate, 183);
  assert.equal(race.unmatched, 1);
  // Tick 3 says it went unanswered, while the recording holds its answer 8.
  assert.equal(race.disagreeing, 1);
  assert.deepEqual(race.line, [{ x: 50, y: 50 }, { x: 150, y: 50 }]);
  // Where the own car went from tick 2 on: tick 2 has no own car.
  assert.deepEqual(plain(api.ownPath(api.joinRecording(rec, ex), 0, 5)), [10, 50, null, null, 20, 50]);
});
