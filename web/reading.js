// kartpilot viewer, reading: the three kinds of file the viewer opens, told
// apart by their first line, read into plain values; no page needed.
//
//   - a replay of the local race server (header, one line per tick, result);
//   - a recording of a match: what one player was sent ("in") and answered
//     ("out"), with times in microseconds since its connection was made;
//   - an explanation of a recording: per answered tick, what the planner
//     weighed (its candidate paths, the chosen one, the aim points), of
//     version 1 or 2 (docs/explanation-format.md).
//
// A classic script rather than a module, so that the page also works when
// opened straight from disk (browsers refuse module scripts from file:). The
// functions live on globalThis.kartpilotReading.
//
// Choices:
//   - the track is drawn from the replay header's "track", or from the map of
//     a recording's welcome (its tiles checked as kartpilot-view checks them);
//     keys of the map and tick members are found regardless of case, as the
//     driver's decoder finds them;
//   - the racing line overlay is the replay header's "line", or the route
//     points of an explanation (both the driver's aim points);
//   - lap times come from the result line, else from the ticks at which a
//     car's "lap" grows (the race starting at tick 0);
//   - tick boxes are drawn centred on their "x", "y".
(function (global) {
  'use strict';

  //---------------------------------------------------------------------------
  // Reading
  //---------------------------------------------------------------------------

  // The pieces and surface kinds of words.js, which is loaded first.
  const { tileShapes: SHAPES, tileTypes: KINDS } = global.kartpilotWords;
  const MAX_TILE_SIZE = 4096;
  const MAX_TILES = 1000;  // the arena's limit (arena/rules.h, max_track_tiles)
  const DEFAULT_TICK_SECONDS = 0.0333333351;

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const isFiniteNumber = (v) => typeof v === 'number' && Number.isFinite(v);

  // The member with exactly this key, else the first whose key matches
  // regardless of case.
  function member(object, key) {
    if (!isObject(object)) return undefined;
    if (Object.prototype.hasOwnProperty.call(object, key)) return object[key];
    const lower = key.toLowerCase();
    const found = Object.keys(object).find((k) => k.toLowerCase() === lower);
    return found === undefined ? undefined : object[found];
  }

  const int = (v, fallback) => (isFiniteNumber(v) ? Math.trunc(v) : fallback);
  const point = (v) => (isObject(v) && isFiniteNumber(v.x) && isFiniteNumber(v.y) ? { x: v.x, y: v.y } : null);

  function readTrack(object) {
    if (!isObject(object)) throw new Error('the replay header holds no track');
    for (const key of ['tile_width', 'tile_height']) {
      const size = member(object, key);
      if (!Number.isInteger(size) || size < 1 || size > MAX_TILE_SIZE) {
        throw new Error(`the track's "${key}" must be a whole number of pixels from 1 to ${MAX_TILE_SIZE}`);
      }
    }
    const tiles = member(object, 'tiles');
    if (!Array.isArray(tiles) || tiles.length === 0) throw new Error('the track has no "tiles" rows');
    if (tiles.length > MAX_TILES) throw new Error(`the track has more than ${MAX_TILES} rows`);
    const shapes = tiles.map((row, y) => {
      if (!Array.isArray(row)) throw new Error(`row ${y} of "tiles" is not an array`);
      if (row.length === 0 || row.length > MAX_TILES) {
        throw new Error(`row ${y} of "tiles" must hold 1 to ${MAX_TILES} tiles`);
      }
      if (row.length !== tiles[0].length) {
        throw new Error(`row ${y} of "tiles" has ${row.length} tiles, row 0 has ${tiles[0].length}`);
      }
      return row.map((t) => (typeof t === 'string' && SHAPES[t[0]]) || 'blank');
    });
    const list = (key) => (Array.isArray(member(object, key)) ? member(object, key) : []);
    const modifiers = list('modifiers').filter(isObject).map((m) => ({
      type: KINDS.includes(member(m, 'type')) ? member(m, 'type') : 'grass',
      x: int(member(m, 'x'), 0), y: int(member(m, 'y'), 0),
      width: int(member(m, 'width'), 0), height: int(member(m, 'height'), 0),
    })).filter((m) => m.width > 0 && m.height > 0);
    const path = list('path').filter(isObject).map((p) => ({
      x: int(member(p, 'tile_x'), 0), y: int(member(p, 'tile_y'), 0),
    }));
    return {
      name: typeof object.name === 'string' ? object.name : 'track',
      tw: member(object, 'tile_width'), th: member(object, 'tile_height'),
      columns: shapes[0].length, rows: shapes.length, shapes, modifiers, path,
    };
  }

  function readTick(line) {
    const cars = [];
    for (const c of Array.isArray(line.cars) ? line.cars : []) {
      const pos = isObject(c) && point(c.pos);
      if (!pos) continue;
      const direction = point(c.direction) || { x: 0, y: 0 };
      const velocity = point(c.velocity) || { x: 0, y: 0 };
      cars.push({
        id: int(c.id, 0), x: pos.x, y: pos.y, dx: direction.x, dy: direction.y,
        vx: velocity.x, vy: velocity.y, speed: Math.hypot(velocity.x, velocity.y),
        powerup: typeof c.powerup === 'string' ? c.powerup : 'none',
        lap: int(c.lap, 0), checkpoint: int(c.checkpoint, 0), finished: c.finished === true,
        offRoad: c.off_road === true,
      });
    }
    const shells = (Array.isArray(line.shells) ? line.shells : [])
      .filter((s) => isObject(s) && isFiniteNumber(s.x) && isFiniteNumber(s.y))
      .map((s) => ({ type: typeof s.type === 'string' ? s.type : 'green', x: s.x, y: s.y,
        dx: isFiniteNumber(s.dx) ? s.dx : 0, dy: isFiniteNumber(s.dy) ? s.dy : 0 }));
    const boxes = (Array.isArray(line.boxes) ? line.boxes : [])
      .filter((b) => isObject(b) && isFiniteNumber(b.x) && isFiniteNumber(b.y))
      .map((b) => ({ x: b.x, y: b.y, width: isFiniteNumber(b.width) && b.width > 0 ? b.width : 16,
        height: isFiniteNumber(b.height) && b.height > 0 ? b.height : 16 }));
    return { tick: int(line.tick, 0), cars, shells, boxes };
  }

  // The whole replay; throws an Error whose message says what is wrong.
  function parseReplay(text) {
    const lines = [];
    String(text).split('\n').forEach((raw, i) => {
      const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
      if (line.trim() !== '') lines.push({ number: i + 1, text: line });
    });
    if (lines.length === 0) throw new Error('the replay is empty');
    let header;
    try { header = JSON.parse(lines[0].text); } catch { header = null; }
    if (!isObject(header) || header.kind !== 'header') {
      throw new Error('the replay does not start with a header line');
    }
    const ticks = [];
    let result = null;
    for (let i = 1; i < lines.length; i += 1) {
      let line;
      try {
        line = JSON.parse(lines[i].text);
      } catch (e) {
        if (i + 1 === lines.length) break; // cut short while being written
        throw new Error(`line ${lines[i].number} of the replay is not JSON`, { cause: e });
      }
      if (!isObject(line)) continue;
      if (line.kind === 'tick') ticks.push(readTick(line));
      else if (line.kind === 'result') result = line;
    }
    const track = readTrack(header.track);

    // Players: the header's, then any car id seen only in the ticks.
    const players = [];
    const named = new Map();
    for (const p of Array.isArray(header.players) ? header.players : []) {
      if (!isObject(p)) continue;
      const id = int(p.id, 0);
      if (named.has(id)) continue;
      named.set(id, true);
      players.push({ id, name: typeof p.name === 'string' ? p.name : `car ${id}` });
    }
    for (const t of ticks) {
      for (const c of t.cars) {
        if (!named.has(c.id)) { named.set(c.id, true); players.push({ id: c.id, name: `car ${c.id}` }); }
      }
    }
    const line = Array.isArray(header.line) ? header.line.map(point).filter(Boolean) : [];
    const seconds = header.tick_seconds;
    return {
      track, players, ticks, result, line,
      laps: Number.isInteger(header.laps) && header.laps > 0 ? header.laps : 3,
      tickSeconds: isFiniteNumber(seconds) && seconds > 0 ? seconds : DEFAULT_TICK_SECONDS,
    };
  }

  //---------------------------------------------------------------------------
  // Laps
  //---------------------------------------------------------------------------

  // Per player: the tick index at which each lap was completed, the ticks
  // each lap took, the best of them and whether the player finished.
  function lapSummary(replay) {
    const results = new Map();
    if (replay.result && Array.isArray(replay.result.players)) {
      for (const p of replay.result.players) if (isObject(p)) results.set(int(p.id, 0), p);
    }
    return replay.players.map((player) => {
      const ends = []; // tick index where lap k + 1 was completed
      const endTicks = [];
      let previous = 0;
      let finishedAt = -1;
      replay.ticks.forEach((t, index) => {
        const car = t.cars.find((c) => c.id === player.id);
        if (!car) return;
        for (let k = previous; k < car.lap; k += 1) { ends[k] = index; endTicks[k] = t.tick; }
        previous = Math.max(previous, car.lap);
        if (car.finished && finishedAt < 0) finishedAt = index;
      });
      const result = results.get(player.id);
      let lapTicks;
      if (result && Array.isArray(result.lap_ticks)) {
        lapTicks = result.lap_ticks.filter(isFiniteNumber).map(Math.trunc);
      } else {
        lapTicks = endTicks.map((tick, k) => tick - (k === 0 ? 0 : endTicks[k - 1]));
      }
      const best = lapTicks.length ? Math.min(...lapTicks) : 0;
      const finished = result ? result.finished === true : finishedAt >= 0;
      return { id: player.id, name: player.name, ends, lapTicks, best, finished, finishedAt };
    });
  }

  const seconds = (ticks, tickSeconds) => `${(ticks * tickSeconds).toFixed(2)} s`;

  //---------------------------------------------------------------------------
  // Telling the files apart
  //---------------------------------------------------------------------------

  const RECORDING_KEY = 'kartpilot_recording';
  // The recording format's version read here; another is refused by number,
  // in the words the C++ reader uses.
  const RECORDING_VERSION = 1;
  const EXPLANATION_KEY = 'kartpilot_explanation';
  const has = (object, key) => isObject(object) && Object.prototype.hasOwnProperty.call(object, key);

  function parseOrUndefined(text) {
    try { return JSON.parse(text); } catch { return undefined; }
  }

  // The lines of a JSON Lines text, indexed from 0 as they stand in the file
  // (a line ending "\r\n" loses its "\r").
  function splitLines(text) {
    return String(text).split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
  }

  // The kinds of file the tools tell apart, in the words their messages use.
  const KIND_WORDS = { track: 'a track file', welcome: 'a welcome line', recording: 'a recording',
    replay: 'a replay', explanation: 'an explanation', other: 'JSON of an unknown kind',
    'not-json': 'not JSON', empty: 'an empty file', folder: 'a folder' };

  // The kind of one JSON value: "other" when it is of no known kind.
  function valueKind(value) {
    if (!isObject(value)) return 'other';
    if (has(value, RECORDING_KEY)) return 'recording';
    if (has(value, EXPLANATION_KEY)) return 'explanation';
    if (value.kind === 'header') return 'replay';
    if (member(value, 'tiles') !== undefined) return 'track';
    if (isObject(member(value, 'map'))) return 'welcome';
    return 'other';
  }

  // The kind of a file's first line, or null when that line does not tell
  // (a track file or a welcome may span lines).
  function firstLineKind(line) {
    const kind = valueKind(parseOrUndefined(line));
    return kind === 'other' ? null : kind;
  }

  // A key of KIND_WORDS but "folder": by the first line when that is a JSON
  // object of a known kind, else by the whole text as one JSON value.
  function kindOf(text) {
    const s = String(text);
    if (s.trim() === '') return 'empty';
    const end = s.indexOf('\n');
    const told = end < 0 ? null : firstLineKind(s.slice(0, end));
    if (told) return told;
    const whole = parseOrUndefined(s);
    return whole === undefined ? 'not-json' : valueKind(whole);
  }

  //---------------------------------------------------------------------------
  // Recordings
  //---------------------------------------------------------------------------

  // A reply later than one game tick (1/30 s) is late.
  const LATE_MICROSECONDS = 1e6 / 30;

  // Bytes of a line that was not valid UTF-8, decoded with replacement
  // characters: JSON structure survives, only the broken strings change.
  function fromBase64(text) {
    if (typeof atob !== 'function' || typeof TextDecoder !== 'function') return null;
    let binary;
    try { binary = atob(text); } catch { return null; }
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return new TextDecoder('utf-8', { fatal: false }).decode(bytes);
  }

  const vec = (object, key) => {
    const v = member(object, key);
    const x = member(v, 'x'); const y = member(v, 'y');
    return isFiniteNumber(x) && isFiniteNumber(y) ? { x, y } : null;
  };

  // A tick message as the server sends it, for drawing: cars without a
  // finite position, and shells and boxes without one, are left out. A car's
  // "width" and "height" (its extent along and across its heading) are kept
  // when they are sizes a tile could hold, else left at 0.
  function readMessage(value) {
    const list = (key) => (Array.isArray(member(value, key)) ? member(value, key) : []);
    const real = (o, key, fallback) => (isFiniteNumber(member(o, key)) ? member(o, key) : fallback);
    const size = (o, key) => (real(o, key, 0) > 0 && real(o, key, 0) <= MAX_TILE_SIZE ? real(o, key, 0) : 0);
    const cars = [];
    for (const c of list('cars')) {
      const pos = vec(c, 'pos');
      if (!pos) continue;
      const direction = vec(c, 'direction') || { x: 0, y: 0 };
      const velocity = vec(c, 'velocity') || { x: 0, y: 0 };
      const powerup = member(c, 'powerup');
      cars.push({
        id: int(member(c, 'id'), 0), x: pos.x, y: pos.y, dx: direction.x, dy: direction.y,
        vx: velocity.x, vy: velocity.y, speed: Math.hypot(velocity.x, velocity.y),
        powerup: typeof powerup === 'string' ? powerup : 'none', finished: false,
        length: size(c, 'width'), breadth: size(c, 'height'),
      });
    }
    const placed = (o) => isFiniteNumber(member(o, 'x')) && isFiniteNumber(member(o, 'y'));
    const shells = list('shells').filter(placed).map((s) => ({
      type: typeof member(s, 'type') === 'string' ? member(s, 'type') : 'green',
      x: member(s, 'x'), y: member(s, 'y'), dx: real(s, 'dx', 0), dy: real(s, 'dy', 0) }));
    const boxes = list('boxes').filter(placed).map((b) => ({
      x: member(b, 'x'), y: member(b, 'y'),
      width: real(b, 'width', 0) > 0 ? real(b, 'width', 0) : 16,
      height: real(b, 'height', 0) > 0 ? real(b, 'height', 0) : 16 }));
    return { cars, shells, boxes };
  }

  // The whole recording; throws an Error whose message says what is wrong.
  // Lines that are not entries are counted in "skipped" and otherwise left
  // out. The welcome is the first line received that parses as JSON, as the
  // driver takes it; every later one is a tick message. A line
  // "DISCONNECTED" received ends the match for the driver, and so here.
  function parseRecording(text) {
    const raw = splitLines(text);
    if (raw.every((l) => l.trim() === '')) throw new Error('the recording is empty');
    const header = parseOrUndefined(raw[0]);
    if (!has(header, RECORDING_KEY)) throw new Error('the recording does not start with its header line');
    const version = header[RECORDING_KEY];
    if (version !== RECORDING_VERSION) {
      const named = Number.isInteger(version) ? String(version) : JSON.stringify(version);
      throw new Error(`recording format version ${named}; this build reads version ${RECORDING_VERSION}`);
    }
    const entries = [];
    let skipped = 0;
    let dropped = 0;
    let end = null;
    let welcome = null;
    let over = false;
    for (let line = 1; line < raw.length; line += 1) {
      if (raw[line].trim() === '') continue;
      const e = parseOrUndefined(raw[line]);
      if (!isObject(e)) { skipped += 1; continue; }
      const t = isFiniteNumber(e.t) ? e.t : NaN;
      let received = null;
      if (typeof e.in === 'string') received = e.in;
      else if (typeof e.in_base64 === 'string') received = fromBase64(e.in_base64);
      if (received !== null) {
        if (received === 'DISCONNECTED') over = true;
        if (over) continue;
        const value = parseOrUndefined(received);
        const entry = { line, t, dir: 'in', text: received, value };
        if (!welcome && value !== undefined) welcome = entry;
        entries.push(entry);
      } else if (typeof e.out === 'string') entries.push({ line, t, dir: 'out', text: e.out });
      else if (isFiniteNumber(e.in_dropped)) dropped += 1;
      else if (typeof e.end === 'string') end = { t, why: e.end };
      else skipped += 1;
    }
    if (!welcome) {
      throw new Error(`the recording holds no welcome${end ? ` (the connection ended: ${end.why})` : ''}`);
    }
    const map = member(welcome.value, 'map');
    if (!isObject(map)) throw new Error('the welcome holds no "map"');
    const outs = entries.filter((e) => e.dir === 'out');
    const word = (v) => (typeof v === 'string' ? v : '');
    return {
      started: word(header.started), server: word(header.server), driver: word(header.driver),
      track: readTrack(map), ownId: int(member(welcome.value, 'id'), null),
      ownName: outs.length ? outs[0].text : '', welcomeLine: welcome.line,
      entries, outs, end, skipped, dropped,
    };
  }

  //---------------------------------------------------------------------------
  // Explanations
  //---------------------------------------------------------------------------

  const MAX_PATH = 4096;
  const intOrNull = (v) => (Number.isInteger(v) ? v : null);
  // The versions read here: 1 (every position exact), 2 (paths in whole
  // pixels, every second tick, difference-coded; aim points as route indices)
  // and 3 (version 2 with lines counted from 1). Lines are 0-based indices
  // of the recording's lines here, whatever the version.
  const EXPLANATION_VERSIONS = [1, 2, 3];
  const firstLineOf = (version) => (version >= 3 ? 1 : 0);
  const LOOK_AHEAD = 60;
  const SWITCH_POSITIONS = 61;

  // Points [[x, y], ...] as a flat array x0, y0, x1, y1, ...; a point that is
  // not two finite numbers is NaN, NaN (a gap in the line).
  function flatPoints(list) {
    const points = Array.isArray(list) ? list.slice(0, MAX_PATH) : [];
    const flat = new Float64Array(points.length * 2);
    points.forEach((p, i) => {
      const ok = Array.isArray(p) && isFiniteNumber(p[0]) && isFiniteNumber(p[1]);
      flat[2 * i] = ok ? p[0] : NaN;
      flat[2 * i + 1] = ok ? p[1] : NaN;
    });
    return flat;
  }

  // A version 2 path [x0, y0, dx1, dy1, ...] as the same flat array: every
  // point after the first is a difference from the one before, except after a
  // gap (a pair that is not two finite numbers), where it is whole again.
  function differencedPoints(list) {
    const values = Array.isArray(list) ? list : [];
    const count = Math.min(MAX_PATH, Math.floor(values.length / 2));
    const flat = new Float64Array(count * 2);
    let x = 0; let y = 0; let whole = true;
    for (let i = 0; i < count; i += 1) {
      const a = values[2 * i]; const b = values[2 * i + 1];
      if (!isFiniteNumber(a) || !isFiniteNumber(b)) {
        flat[2 * i] = NaN; flat[2 * i + 1] = NaN; whole = true;
        continue;
      }
      x = whole ? a : x + a; y = whole ? b : y + b; whole = false;
      flat[2 * i] = x; flat[2 * i + 1] = y;
    }
    return flat;
  }

  const pair = (p) => (Array.isArray(p) && Number.isInteger(p[0]) && Number.isInteger(p[1])
    ? { x: p[0], y: p[1] } : null);

  function readChoice(c, readPath) {
    if (!isObject(c)) return null;
    return {
      candidate: intOrNull(c.candidate), pattern: intOrNull(c.pattern), switchTick: intOrNull(c.switch_tick),
      score: isFiniteNumber(c.score) ? c.score : null, command: intOrNull(c.command), path: readPath(c.path),
    };
  }

  // A version 2 path, decoded when first read: a long match holds far more
  // paths than anyone steps through, and opening it should not wait for them.
  function lazyPath(choice, list) {
    let flat = null;
    Object.defineProperty(choice, 'path', { enumerable: true, configurable: true,
      get() { if (flat === null) flat = differencedPoints(list); return flat; } });
    return choice;
  }

  // Version 1: every pattern and the chosen candidate carry their own path;
  // the aim points are listed.
  function readPlanV1(o) {
    return {
      aim: flatPoints(o.aim_points),
      chosen: readChoice(o.chosen, flatPoints),
      patterns: (Array.isArray(o.patterns) ? o.patterns : []).map((p) => readChoice(p, flatPoints)).filter(Boolean),
    };
  }

  // Version 2: a pattern is known by its place in the list, the chosen path is
  // its pattern's unless it carries one, and the aim points are the header's
  // route points from aim_first_index on (wrapping), aim_count of them.
  function readPlanV2(o, routePoints) {
    const patterns = (Array.isArray(o.patterns) ? o.patterns : []).map((p, index) => {
      const choice = readChoice(p, () => null);
      if (choice) {
        lazyPath(choice, p.path);
        choice.pattern = index;
        choice.switchTick = choice.candidate === null ? null
          : LOOK_AHEAD - (choice.candidate % SWITCH_POSITIONS);
      }
      return choice;
    });
    const chosen = readChoice(o.chosen, (path) => (path === undefined ? null : differencedPoints(path)));
    if (chosen && chosen.path === null) {
      const own = chosen.pattern === null ? null : patterns[chosen.pattern];
      chosen.path = own && own.candidate === chosen.candidate ? own.path : new Float64Array(0);
    }
    const first = intOrNull(o.aim_first_index);
    const count = routePoints.length && first !== null ? Math.min(MAX_PATH, Math.max(0, intOrNull(o.aim_count) || 0)) : 0;
    const aim = [];
    for (let i = 0; i < count; i += 1) {
      const n = routePoints.length;
      aim.push(routePoints[(((first + i) % n) + n) % n]);
    }
    return { aim: flatPoints(aim), chosen, patterns: patterns.filter(Boolean) };
  }

  function readExplained(o, plan, firstLine) {
    const car = isObject(o.car) && ['x', 'y', 'vx', 'vy', 'dx', 'dy'].every((k) => isFiniteNumber(o.car[k]))
      ? { x: o.car.x, y: o.car.y, vx: o.car.vx, vy: o.car.vy, dx: o.car.dx, dy: o.car.dy } : null;
    return {
      tick: o.tick, line: o.line - firstLine,
      latency: isFiniteNumber(o.latency_us) ? o.latency_us : null,
      recorded: intOrNull(o.recorded), recomputed: intOrNull(o.recomputed), car,
      progress: intOrNull(o.progress), nextTile: pair(o.next_tile), movingBackwards: o.moving_backwards === true,
      aim: plan.aim, aimFirst: intOrNull(o.aim_first_index),
      chosen: plan.chosen, patterns: plan.patterns,
      offRoad: o.off_road === true,
    };
  }

  // The whole explanation, of either version; throws when the first line is
  // not its header or names a version not read here. Lines that are neither a
  // tick nor the summary are counted in "skipped".
  function parseExplanation(text) {
    const raw = splitLines(text);
    const header = parseOrUndefined(raw[0]);
    if (!has(header, EXPLANATION_KEY)) throw new Error('the explanation does not start with its header line');
    const version = header[EXPLANATION_KEY];
    if (!EXPLANATION_VERSIONS.includes(version)) {
      const known = `${EXPLANATION_VERSIONS.slice(0, -1).join(', ')} and ${EXPLANATION_VERSIONS.at(-1)}`;
      throw new Error(`the explanation is of version ${JSON.stringify(version)}; this viewer reads versions ${
        known} (kartpilot-explain writes the newest)`);
    }
    const route = isObject(header.route) ? header.route : {};
    const pairs = (list) => (Array.isArray(list) ? list : []).map((p) => (Array.isArray(p)
      && isFiniteNumber(p[0]) && isFiniteNumber(p[1]) ? { x: p[0], y: p[1] } : null));
    // By index, gaps kept: version 2's aim points refer to them.
    const routePoints = pairs(route.points);
    const indexed = routePoints.map((p) => (p ? [p.x, p.y] : null));
    const plan = version === 1 ? readPlanV1 : (o) => readPlanV2(o, indexed);
    const firstLine = firstLineOf(version);
    const lineIndex = (v) => (Number.isInteger(v) && v >= firstLine ? v - firstLine : null);
    const ticks = [];
    let summary = null;
    let skipped = 0;
    for (let line = 1; line < raw.length; line += 1) {
      if (raw[line].trim() === '') continue;
      const o = parseOrUndefined(raw[line]);
      if (isObject(o) && isObject(o.summary)) {
        const s = o.summary;
        const d = isObject(s.first_difference) ? s.first_difference : null;
        summary = { ticks: intOrNull(s.ticks), reproduced: s.reproduced === true,
          firstDifference: d && { tick: intOrNull(d.tick), line: lineIndex(d.line),
            recorded: intOrNull(d.recorded), recomputed: intOrNull(d.recomputed) } };
      } else if (isObject(o) && Number.isInteger(o.tick) && lineIndex(o.line) !== null) {
        ticks.push(readExplained(o, plan(o), firstLine));
      } else skipped += 1;
    }
    return {
      version, recording: typeof header.recording === 'string' ? header.recording : '',
      ownId: intOrNull(header.own_id), track: isObject(header.track) ? header.track : null,
      routeTiles: pairs(route.tiles).filter(Boolean), routePoints: routePoints.filter(Boolean),
      ticks, summary, skipped,
    };
  }

  //---------------------------------------------------------------------------
  // A recording with its explanation
  //---------------------------------------------------------------------------

  // The recording as a race the page can play, one frame per tick message.
  // An explained tick names its recording line (as read: the 0-based index of
  // the line in the file, the header being line 0); it is joined to the
  // message received on that line, which becomes a frame even where this
  // reader's JSON and the driver's disagree. Answers pair with tick messages
  // in order: the first line sent is the name, the second the reply to the
  // welcome, and then one per tick. An explained tick brings its own latency
  // and recorded command; "disagreeing" counts those whose tick number or
  // recorded command is not the recording's own, "firstDisagreement" the
  // first of them ({ tick, line, explained, recorded }).
  function joinRecording(recording, explanation) {
    const explained = new Map();
    for (const e of explanation ? explanation.ticks : []) if (!explained.has(e.line)) explained.set(e.line, e);
    const frames = [];
    let matched = 0;
    for (const entry of recording.entries) {
      if (entry.dir !== 'in' || entry.line <= recording.welcomeLine) continue;
      const e = explained.get(entry.line) || null;
      if (entry.value === undefined && !e) continue;
      if (e) matched += 1;
      frames.push({ entry, explained: e });
    }
    const ownId = recording.ownId !== null ? recording.ownId : (explanation && explanation.ownId);
    let disagreeing = 0;
    let firstDisagreement = null;
    const ticks = frames.map(({ entry, explained: e }, k) => {
      const answer = recording.outs[k + 2] || null;
      const command = answer && /^-?[0-9]+$/.test(answer.text) ? Number(answer.text) : null;
      let latency = answer && Number.isFinite(answer.t - entry.t) ? answer.t - entry.t : null;
      if (e) {
        // An explanation of another recording shows here first.
        if (e.tick !== k + 1 || e.recorded !== command) {
          disagreeing += 1;
          if (!firstDisagreement) firstDisagreement = { tick: k + 1, line: entry.line, explained: e, recorded: command };
        }
        latency = e.latency;
      }
      return {
        tick: k + 1, line: entry.line, t: entry.t, ...readMessage(entry.value),
        command: e ? e.recorded : command, latency,
        late: latency !== null && latency > LATE_MICROSECONDS, offRoad: e ? e.offRoad : false, explained: e,
      };
    });
    const players = [];
    const seen = new Set();
    const add = (id) => {
      if (id === null || seen.has(id)) return;
      seen.add(id);
      players.push({ id, name: id === ownId ? recording.ownName.slice(0, 40) : '' });
    };
    add(ownId);
    for (const t of ticks) for (const c of t.cars) add(c.id);
    return {
      kind: 'recording', track: recording.track, players, ticks, ownId,
      line: explanation ? explanation.routePoints : [], tickSeconds: DEFAULT_TICK_SECONDS,
      laps: 0, result: null, recording, explanation,
      unmatched: explanation ? explanation.ticks.length - matched : 0, disagreeing, firstDisagreement,
    };
  }

  // The own car's positions at frames from .. to (inclusive, clipped).
  function ownPath(race, from, to) {
    const flat = [];
    for (let i = Math.max(0, from); i <= Math.min(to, race.ticks.length - 1); i += 1) {
      const car = race.ticks[i].cars.find((c) => c.id === race.ownId);
      if (car) flat.push(car.x, car.y);
      else flat.push(NaN, NaN);
    }
    return Float64Array.from(flat);
  }

  const COMMAND_BITS = [[1, 'throttle'], [2, 'reverse'], [4, 'left'], [8, 'right'], [16, 'drift'],
    [32, 'power-up']];

  global.kartpilotReading = {
    parseReplay, readTrack, lapSummary, seconds, member, kindOf, firstLineKind, KIND_WORDS, parseRecording,
    parseExplanation, joinRecording, ownPath, COMMAND_BITS, LATE_MICROSECONDS,
  };
}(globalThis));
