// The web viewer's words against the driver's model: web/words.js must list
// exactly the words of the model's tables (printed by the program given as
// the first argument), in value order, and the viewer must have a colour, a
// label, a badge or a drawing for every word it shows.
//
//   node tests/words/check_words.mjs PRINT_WORDS_PROGRAM
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const web = join(dirname(fileURLToPath(import.meta.url)), '../../web');
const program = process.argv[2];
if (!program) throw new Error('usage: node check_words.mjs PRINT_WORDS_PROGRAM');
const model = JSON.parse(execFileSync(program, { encoding: 'utf8' }));

const sandbox = {};
sandbox.globalThis = sandbox;
for (const file of ['words.js', 'reading.js', 'viewer.js']) {
  vm.runInNewContext(readFileSync(join(web, file), 'utf8'), sandbox, { filename: file });
}
// Values made in the sandbox's realm, as plain values of this one.
const plain = (value) => JSON.parse(JSON.stringify(value));
const words = plain(sandbox.kartpilotWords);
const viewer = plain(sandbox.kartpilotViewerWords);

test('words.js lists the words of the model, in value order', () => {
  assert.deepEqual(words, model);
});

test('the viewer draws every surface kind, shell colour and held power-up', () => {
  const kinds = Object.keys;
  assert.deepEqual(kinds(viewer.KIND_COLOURS), model.tileTypes, 'KIND_COLOURS');
  assert.deepEqual(kinds(viewer.KIND_LABELS), model.tileTypes, 'KIND_LABELS');
  assert.deepEqual(kinds(viewer.SHELL_COLOURS), model.shellTypes, 'SHELL_COLOURS');
  // A car holding none shows no badge.
  assert.deepEqual(kinds(viewer.POWERUPS), model.powerUps.filter((p) => p !== 'none'), 'POWERUPS');
});

test('the viewer draws every piece, blank included, by name', () => {
  // road() in viewer.js needs a canvas; its switch over the piece names is read as text.
  const source = readFileSync(join(web, 'viewer.js'), 'utf8');
  for (const shape of [...Object.values(model.tileShapes), 'blank']) {
    assert.ok(source.includes(`case '${shape}':`), `viewer.js draws no '${shape}'`);
  }
});

test('reading a track keeps every surface kind and piece of the model', () => {
  const row = Object.keys(model.tileShapes);
  const track = sandbox.kartpilotReading.parseReplay(JSON.stringify({
    kind: 'header', version: 1, laps: 1, seed: 1, players: [],
    track: { tile_width: 100, tile_height: 100, tiles: [row],
      modifiers: model.tileTypes.map((type) => ({ type, x: 0, y: 0, width: 1, height: 1 })),
      path: [{ tile_x: 0, tile_y: 0 }, { tile_x: 1, tile_y: 0 }] },
  })).track;
  assert.deepEqual(plain(track.modifiers.map((m) => m.type)), model.tileTypes);
  assert.deepEqual(plain(track.shapes[0]), Object.values(model.tileShapes));
});
