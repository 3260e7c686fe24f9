// The viewer's reading of explanations of version 2, without a page: the
// fixture kartpilot-explain wrote (explain_test checks that it still writes
// exactly that) against version 1 of the same recording, read here with
// JSON.parse alone, and hand-made lines for what a race rarely shows.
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
const fixture = (name) => readFileSync(join(here, 'fixtures', name), 'utf8');
const lines = (...objects) => objects.map((o) => (typeof o === 'string' ? o : JSON.stringify(o))).join('\n');
// A flat typed array of the sandbox as [[x, y], ...], NaN as null.
const points = (flat) => Array.from({ length: flat.length / 2 },
  (_, i) => [flat[2 * i], flat[2 * i + 1]].map((v) => (Number.isNaN(v) ? null : v)));

test('version 2 as kartpilot-explain writes it reads as version 1 of the same recording', () => {
  // Both explain fixtures/recording.jsonl: version 1 with every value exact.
  const exact = fixture('explanation.jsonl').trim().split('\n').map((l) => JSON.parse(l));
  const v2 = api.parseExplanation(fixture('explanation-v2.jsonl'));
  const ticks = exact.filter((o) => 'tick' in o);
  assert.equal(v2.version, 2);
  assert.equal(v2.ticks.length, ticks.length);
  assert.ok(ticks.length >= 40);
  assert.equal(v2.ownId, exact[0].own_id);
  assert.deepEqual(Array.from(v2.routePoints, (p) => [p.x, p.y]), exact[0].route.points);
  assert.deepEqual({ ...v2.summary, firstDifference: null }, { ticks: exact.at(-1).summary.ticks,
    reproduced: exact.at(-1).summary.reproduced, firstDifference: null });

  // A path of version 2 keeps the positions after ticks 2, 4, ..., 60, each
  // within half a pixel of the exact one.
  const near = (read, list, what) => {
    const wanted = list.filter((_, i) => i % 2 === 1);
    const got = points(read);
    assert.equal(got.length, wanted.length, what);
    got.forEach((p, i) => assert.ok(Math.abs(p[0] - wanted[i][0]) <= 0.5 && Math.abs(p[1] - wanted[i][1]) <= 0.5,
      `${what}: point ${i} ${p} against ${wanted[i]}`));
  };
  ticks.forEach((o, k) => {
    const e = v2.ticks[k];
    const what = `tick ${o.tick}`;
    assert.deepEqual([e.tick, e.line, e.latency, e.recorded, e.recomputed, e.progress, e.offRoad, e.movingBackwards],
      [o.tick, o.line, o.latency_us, o.recorded, o.recomputed, o.progress, o.off_road, o.moving_backwards], what);
    assert.deepEqual({ ...e.car }, o.car, what);
    assert.deepEqual([e.nextTile.x, e.nextTile.y], o.next_tile, what);
    assert.deepEqual(points(e.aim), o.aim_points, `${what}: aim points, exact`);
    const c = e.chosen;
    assert.deepEqual([c.candidate, c.pattern, c.switchTick, c.score, c.command],
      [o.chosen.candidate, o.chosen.pattern, o.chosen.switch_tick, o.chosen.score, o.chosen.command], what);
    near(c.path, o.chosen.path, `${what}: chosen path`);
    assert.equal(e.patterns.length, 17);
    e.patterns.forEach((p, i) => {
      const q = o.patterns[i];
      assert.deepEqual([p.pattern, p.candidate, p.switchTick, p.score], [q.pattern, q.candidate, q.switch_tick, q.score],
        `${what}: pattern ${i}`);
      near(p.path, q.path, `${what}: pattern ${i}`);
    });
  });
});

const head2 = { kartpilot_explanation: 2, recording: 'r.jsonl', own_id: 1,
  route: { tiles: [[0, 0], [1, 0]], points: [[10, 20], [null, 5], [30, 40]] }, track: {} };
const tick2 = (extra) => ({ tick: 1, line: 4, latency_us: 10, recorded: 1, recomputed: 1, car: null, progress: 0,
  next_tile: [1, 0], moving_backwards: false, aim_first_index: 0, aim_count: 0, chosen: null, patterns: [],
  off_road: false, ...extra });

test('version 2 by hand: gaps in paths, a chosen path of its own, aim points that wrap', () => {
  const ex = api.parseExplanation(lines(head2,
    tick2({ aim_first_index: -1, aim_count: 4,
      chosen: { candidate: 62, pattern: 1, switch_tick: 59, score: 7.5, command: 5 },
      patterns: [
        { candidate: 5, score: null, path: [100, 200, 3, -1, null, null, 7, 8, 1, 1, 'x', 2, 9, 9] },
        { candidate: 62, score: 7.5, path: [1, 2, 3] },
      ] }),
    tick2({ tick: 2, line: 6, chosen: { candidate: 70, pattern: 1, switch_tick: 51, score: 1, command: 9,
      path: [5, 5, -1, 0] }, patterns: [{ candidate: 0, score: 0, path: [] }, { candidate: 62, score: 2, path: [0, 0] }] }),
    tick2({ tick: 3, line: 8, aim_count: 1e9, aim_first_index: 2 })));
  const [first, second, third] = ex.ticks;
  // Route point 1 is not a point: a gap, kept in its place.
  assert.deepEqual(points(first.aim), [[30, 40], [10, 20], [null, null], [30, 40]]);
  assert.deepEqual(points(first.patterns[0].path), [[100, 200], [103, 199], [null, null], [7, 8], [8, 9],
    [null, null], [9, 9]]);
  assert.deepEqual([first.patterns[0].pattern, first.patterns[0].switchTick, first.patterns[0].score], [0, 55, null]);
  assert.deepEqual([first.patterns[1].pattern, first.patterns[1].switchTick], [1, 59]);
  // An odd value at the end is no point.
  assert.deepEqual(points(first.chosen.path), [[1, 2]]);
  assert.deepEqual(points(second.chosen.path), [[5, 5], [4, 5]]);
  // More aim points than a path may hold are cut to that.
  assert.equal(third.aim.length, 2 * 4096);
  assert.equal(third.chosen, null);
  assert.deepEqual([ex.routePoints.length, ex.routeTiles.length], [2, 2]);
});

test('version 3 counts its lines from 1, version 2 from 0: both name the same recording line', () => {
  // The recording's line 5 counted from 1 is its index 4; a line 0 in
  // version 3 names no line and the tick is skipped.
  const summary = { summary: { ticks: 1, reproduced: false,
    first_difference: { tick: 1, line: 5, recorded: 1, recomputed: 2 } } };
  const v3 = api.parseExplanation(lines({ ...head2, kartpilot_explanation: 3 }, tick2({ line: 5 }),
    tick2({ tick: 2, line: 0 }), summary));
  assert.deepEqual([Array.from(v3.ticks, (t) => t.line), v3.skipped, v3.summary.firstDifference.line], [[4], 1, 4]);
  const v2 = api.parseExplanation(lines(head2, tick2({ line: 4 }), tick2({ tick: 2, line: 0 }),
    { summary: { ...summary.summary, first_difference: { ...summary.summary.first_difference, line: 4 } } }));
  assert.deepEqual([Array.from(v2.ticks, (t) => t.line), v2.skipped, v2.summary.firstDifference.line], [[4, 0], 0, 4]);
});

test('an explanation of a version this viewer does not read is refused, saying which it reads', () => {
  const cases = [
    [4, 'the explanation is of version 4; this viewer reads versions 1, 2 and 3 (kartpilot-explain writes the newest)'],
    ['2', 'the explanation is of version "2"; this viewer reads versions 1, 2 and 3 (kartpilot-explain writes the newest)'],
  ];
  for (const [version, message] of cases) {
    assert.throws(() => api.parseExplanation(lines({ ...head2, kartpilot_explanation: version }, tick2({}))),
      (e) => e.message === message, message);
  }
});
