// kartpilot replay viewer: reads a replay of the local race server (JSON
// Lines: header, one line per tick, result) and plays the race on a canvas.
//
// A classic script rather than a module, so that the page also works when
// opened straight from disk (browsers refuse module scripts from file:).
// The reading and lap bookkeeping are plain functions on
// globalThis.kartpilotReplay, usable without a page; the page wiring below
// them runs only when there is a document.
//
// Choices:
//   - the track is drawn from the replay header's "track" (its tiles checked
//     as kartpilot-view checks them); keys of the map members are found
//     regardless of case, as the driver's decoder finds them;
//   - the racing line overlay is the header's "line" (the driver's aim
//     points), and absent when the header has none;
//   - lap times come from the result line, else from the ticks at which a
//     car's "lap" grows (the race starting at tick 0);
//   - tick boxes are drawn centred on their "x", "y";
//   - every text from the file reaches the page through textContent or the
//     canvas, never as markup.
(function (global) {
  'use strict';

  //---------------------------------------------------------------------------
  // Reading
  //---------------------------------------------------------------------------

  const SHAPES = { '-': 'horizontal', '|': 'vertical', '/': 'corner_se', '`': 'corner_sw',
    '\\': 'corner_ne', ',': 'corner_nw', '+': 'crossing' };
  const KINDS = ['track', 'grass', 'wall', 'ice', 'oil', 'booster', 'startarea', 'mud', 'water', 'banana'];
  const MAX_TILE_SIZE = 4096;
  const MAX_TILES = 512;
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
    let header = null;
    try { header = JSON.parse(lines[0].text); } catch (e) { header = null; }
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
        throw new Error(`line ${lines[i].number} of the replay is not JSON`);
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

  global.kartpilotReplay = { parseReplay, readTrack, lapSummary, seconds, member };

  if (typeof document === 'undefined') return;

  //---------------------------------------------------------------------------
  // Drawing
  //---------------------------------------------------------------------------

  const GRASS = '#3f7d38';
  const ROAD = '#5c6064';
  const KERB = '#e9e9e4';
  const LINE = '#d500f9';
  const BADGE = '#ffd54f';
  const INK = '#1d1d1f';
  const KIND_COLOURS = { track: '#a7adb3', grass: '#2e7d32', wall: '#3e2723', ice: '#81d4fa', oil: '#111111',
    booster: '#ff9100', startarea: '#ffffff', mud: '#8d6e63', water: '#1565c0', banana: '#ffee58' };
  const CAR_COLOURS = ['#e53935', '#1e88e5', '#fdd835', '#8e24aa', '#00acc1', '#fb8c00', '#43a047', '#d81b60'];
  const SHELL_COLOURS = { green: '#43a047', red: '#e53935', blue: '#1e88e5' };
  // Held power-ups: a letter on a coloured disc.
  const POWERUPS = { banana: ['B', '#ffee58', '#5d4037'], greenshell: ['G', '#43a047', '#fff'],
    redshell: ['R', '#e53935', '#fff'], blueshell: ['B', '#1e88e5', '#fff'], oil: ['O', '#212121', '#fff'],
    mushroom: ['M', '#fb8c00', '#fff'], bigmushroom: ['M+', '#e65100', '#fff'],
    lightning: ['L', '#7e57c2', '#fff'], star: ['★', '#ffd600', '#5d4037'] };
  const TRAIL_TICKS = 90;

  function road(ctx, track) {
    const { tw, th } = track;
    const inset = Math.min(20, Math.min(tw, th) / 4);
    const kerbs = new Path2D();
    const surface = new Path2D();
    const ring = (cx, cy, sx, sy) => {
      const rx = tw - inset; const ry = th - inset;
      const a0 = Math.atan2(0, sx); const a1 = Math.atan2(sy, 0);
      const clockwise = sx * sy > 0;
      const p = new Path2D();
      p.moveTo(cx + sx * rx, cy);
      p.ellipse(cx, cy, rx, ry, 0, a0, a1, !clockwise);
      p.lineTo(cx, cy + sy * inset);
      p.ellipse(cx, cy, inset, inset, 0, a1, a0, clockwise);
      p.closePath();
      surface.addPath(p);
      const outer = new Path2D();
      outer.ellipse(cx, cy, rx, ry, 0, a0, a1, !clockwise);
      kerbs.addPath(outer);
      const inner = new Path2D();
      inner.ellipse(cx, cy, inset, inset, 0, a0, a1, !clockwise);
      kerbs.addPath(inner);
    };
    track.shapes.forEach((row, y) => row.forEach((shape, x) => {
      const tx = x * tw; const ty = y * th;
      const across = () => { surface.rect(tx, ty + inset, tw, th - 2 * inset); };
      const down = () => { surface.rect(tx + inset, ty, tw - 2 * inset, th); };
      switch (shape) {
        case 'horizontal':
          across();
          kerbs.moveTo(tx, ty + inset); kerbs.lineTo(tx + tw, ty + inset);
          kerbs.moveTo(tx, ty + th - inset); kerbs.lineTo(tx + tw, ty + th - inset);
          break;
        case 'vertical':
          down();
          kerbs.moveTo(tx + inset, ty); kerbs.lineTo(tx + inset, ty + th);
          kerbs.moveTo(tx + tw - inset, ty); kerbs.lineTo(tx + tw - inset, ty + th);
          break;
        case 'corner_se': ring(tx + tw, ty + th, -1, -1); break;
        case 'corner_sw': ring(tx, ty + th, 1, -1); break;
        case 'corner_ne': ring(tx + tw, ty, -1, 1); break;
        case 'corner_nw': ring(tx, ty, 1, 1); break;
        case 'crossing': {
          across(); down();
          const xs = [tx, tx + inset, tx + tw - inset, tx + tw];
          const ys = [ty, ty + inset, ty + th - inset, ty + th];
          for (const [a, b, c] of [[0, 1, 0], [3, 2, 0], [0, 1, 3], [3, 2, 3]]) {
            const yEdge = c === 0 ? ys[1] : ys[2];
            kerbs.moveTo(xs[a], yEdge); kerbs.lineTo(xs[b], yEdge); kerbs.lineTo(xs[b], ys[c]);
          }
          break;
        }
        default: break;
      }
    }));
    ctx.fillStyle = ROAD;
    ctx.fill(surface);
    ctx.strokeStyle = KERB;
    ctx.lineWidth = 2;
    ctx.stroke(kerbs);
  }

  function drawTrack(ctx, track, unit) {
    const { tw, th, columns, rows } = track;
    ctx.fillStyle = GRASS;
    ctx.fillRect(0, 0, columns * tw, rows * th);
    road(ctx, track);
    ctx.strokeStyle = 'rgba(0, 0, 0, 0.12)';
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (let x = 1; x < columns; x += 1) { ctx.moveTo(x * tw, 0); ctx.lineTo(x * tw, rows * th); }
    for (let y = 1; y < rows; y += 1) { ctx.moveTo(0, y * th); ctx.lineTo(columns * tw, y * th); }
    ctx.stroke();
    for (const m of track.modifiers) {
      ctx.globalAlpha = 0.55;
      ctx.fillStyle = KIND_COLOURS[m.type];
      ctx.fillRect(m.x, m.y, m.width, m.height);
      ctx.globalAlpha = 1;
      ctx.strokeStyle = KIND_COLOURS[m.type];
      ctx.lineWidth = 1.5 * unit;
      ctx.strokeRect(m.x, m.y, m.width, m.height);
    }
    // Checkpoints: a dashed frame and a numbered badge, one per tile.
    const labels = new Map();
    track.path.forEach((p, i) => {
      if (p.x < 0 || p.y < 0 || p.x >= columns || p.y >= rows) return;
      const key = `${p.x},${p.y}`;
      labels.set(key, labels.has(key) ? `${labels.get(key)}, ${i + 1}` : `${i + 1}`);
    });
    for (const [key, label] of labels) {
      const [x, y] = key.split(',').map(Number);
      const m = 3 * unit;
      ctx.setLineDash([8 * unit, 5 * unit]);
      ctx.strokeStyle = BADGE;
      ctx.lineWidth = 2 * unit;
      ctx.strokeRect(x * tw + m, y * th + m, tw - 2 * m, th - 2 * m);
      ctx.setLineDash([]);
      const size = 12 * unit;
      const h = size * 1.6;
      ctx.font = `bold ${size}px "DejaVu Sans", sans-serif`;
      const w = Math.max(h, ctx.measureText(label).width + size);
      const bx = x * tw + 6 * unit; const by = y * th + 6 * unit;
      ctx.fillStyle = BADGE;
      ctx.strokeStyle = INK;
      ctx.lineWidth = 1.2 * unit;
      ctx.beginPath();
      ctx.roundRect(bx, by, w, h, h / 2);
      ctx.fill(); ctx.stroke();
      ctx.fillStyle = INK;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText(label, bx + w / 2, by + h / 2 + 0.5);
    }
  }

  function drawLine(ctx, line, unit) {
    if (line.length === 0) return;
    ctx.beginPath();
    line.forEach((p, i) => (i ? ctx.lineTo(p.x, p.y) : ctx.moveTo(p.x, p.y)));
    ctx.closePath();
    ctx.lineJoin = 'round';
    ctx.strokeStyle = 'rgba(255, 255, 255, 0.8)';
    ctx.lineWidth = 5 * unit;
    ctx.stroke();
    ctx.strokeStyle = LINE;
    ctx.lineWidth = 2.5 * unit;
    ctx.stroke();
    ctx.fillStyle = LINE;
    ctx.strokeStyle = '#fff';
    ctx.lineWidth = unit;
    for (const p of line) {
      ctx.beginPath();
      ctx.arc(p.x, p.y, 3.5 * unit, 0, 2 * Math.PI);
      ctx.fill(); ctx.stroke();
    }
  }

  function drawBox(ctx, b, unit) {
    ctx.fillStyle = '#ffca28';
    ctx.strokeStyle = '#5d4037';
    ctx.lineWidth = 1.2 * unit;
    ctx.beginPath();
    ctx.roundRect(b.x - b.width / 2, b.y - b.height / 2, b.width, b.height, 2 * unit);
    ctx.fill(); ctx.stroke();
    ctx.fillStyle = '#5d4037';
    ctx.font = `bold ${b.height * 0.75}px "DejaVu Sans", sans-serif`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText('?', b.x, b.y + 0.5);
  }

  function drawShell(ctx, s, unit) {
    const colour = SHELL_COLOURS[s.type] || SHELL_COLOURS.green;
    const len = Math.hypot(s.dx, s.dy);
    if (len > 0) {
      ctx.strokeStyle = colour;
      ctx.globalAlpha = 0.5;
      ctx.lineWidth = 4 * unit;
      ctx.beginPath();
      ctx.moveTo(s.x, s.y);
      ctx.lineTo(s.x - (s.dx / len) * 18 * unit, s.y - (s.dy / len) * 18 * unit);
      ctx.stroke();
      ctx.globalAlpha = 1;
    }
    ctx.fillStyle = colour;
    ctx.strokeStyle = '#fff';
    ctx.lineWidth = 1.5 * unit;
    ctx.beginPath();
    ctx.arc(s.x, s.y, 6 * unit, 0, 2 * Math.PI);
    ctx.fill(); ctx.stroke();
  }

  function drawCar(ctx, car, colour, name, unit, showName) {
    let angle = 0;
    if (car.dx !== 0 || car.dy !== 0) angle = Math.atan2(car.dy, car.dx);
    else if (car.vx !== 0 || car.vy !== 0) angle = Math.atan2(car.vy, car.vx);
    const length = 26 * unit; const width = 15 * unit;
    ctx.save();
    ctx.translate(car.x, car.y);
    ctx.rotate(angle);
    ctx.fillStyle = colour;
    ctx.strokeStyle = INK;
    ctx.lineWidth = 1.5 * unit;
    ctx.beginPath();
    ctx.roundRect(-length / 2, -width / 2, length, width, 4 * unit);
    ctx.fill(); ctx.stroke();
    // The nose shows the heading.
    ctx.fillStyle = '#fff';
    ctx.beginPath();
    ctx.moveTo(length / 2 - 1 * unit, 0);
    ctx.lineTo(length / 2 - 9 * unit, -width / 2 + 3 * unit);
    ctx.lineTo(length / 2 - 9 * unit, width / 2 - 3 * unit);
    ctx.closePath();
    ctx.fill();
    ctx.restore();

    const held = POWERUPS[car.powerup];
    if (held) {
      const [letter, fill, ink] = held;
      const bx = car.x + 15 * unit; const by = car.y - 15 * unit;
      ctx.fillStyle = fill;
      ctx.strokeStyle = INK;
      ctx.lineWidth = unit;
      ctx.beginPath();
      ctx.arc(bx, by, 8 * unit, 0, 2 * Math.PI);
      ctx.fill(); ctx.stroke();
      ctx.fillStyle = ink;
      ctx.font = `bold ${9 * unit}px "DejaVu Sans", sans-serif`;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText(letter, bx, by + 0.5);
    }
    if (showName) {
      const text = `${car.id} ${name}${car.finished ? ' ✓' : ''}`;
      ctx.font = `${10 * unit}px "DejaVu Sans", sans-serif`;
      const w = ctx.measureText(text).width + 6 * unit;
      const lx = car.x - w / 2; const ly = car.y + 11 * unit;
      ctx.fillStyle = 'rgba(255, 255, 255, 0.85)';
      ctx.beginPath();
      ctx.roundRect(lx, ly, w, 13 * unit, 3 * unit);
      ctx.fill();
      ctx.fillStyle = INK;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText(text, car.x, ly + 6.5 * unit);
    }
  }

  //---------------------------------------------------------------------------
  // The page
  //---------------------------------------------------------------------------

  const $ = (id) => document.getElementById(id);
  const canvas = $('track');
  const ctx = canvas.getContext('2d');
  const view = {
    replay: null, summary: [], colours: new Map(), names: new Map(),
    position: 0, playing: false, speed: 1, lastTime: 0,
    scale: 1, dpr: 1,
  };

  function setStatus(text, state) {
    $('status').textContent = text;
    document.body.dataset.state = state;
  }

  function layout() {
    if (!view.replay) return;
    const { tw, th, columns, rows } = view.replay.track;
    const gw = columns * tw; const gh = rows * th;
    const available = Math.max(200, $('stage').clientWidth);
    const tall = Math.max(200, window.innerHeight - 110);
    view.scale = Math.min(available / gw, tall / gh, 2);
    view.dpr = window.devicePixelRatio || 1;
    canvas.style.width = `${Math.round(gw * view.scale)}px`;
    canvas.style.height = `${Math.round(gh * view.scale)}px`;
    canvas.width = Math.round(gw * view.scale * view.dpr);
    canvas.height = Math.round(gh * view.scale * view.dpr);
    draw();
  }

  // The cars at a fractional tick index, moved part of the way toward the
  // next tick unless a car jumps there.
  function carsAt(position) {
    const ticks = view.replay.ticks;
    const i = Math.min(Math.floor(position), ticks.length - 1);
    const t = position - i;
    const here = ticks[i].cars;
    if (t <= 0 || i + 1 >= ticks.length) return here;
    const next = new Map(ticks[i + 1].cars.map((c) => [c.id, c]));
    const jump = Math.max(view.replay.track.tw, view.replay.track.th);
    return here.map((c) => {
      const n = next.get(c.id);
      if (!n || Math.hypot(n.x - c.x, n.y - c.y) > jump) return c;
      return { ...c, x: c.x + (n.x - c.x) * t, y: c.y + (n.y - c.y) * t };
    });
  }

  function draw() {
    const replay = view.replay;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    if (!replay) return;
    const k = view.scale * view.dpr;
    ctx.setTransform(k, 0, 0, k, 0, 0);
    const unit = Math.min(4, Math.max(0.5, Math.min(replay.track.tw, replay.track.th) / 128));
    drawTrack(ctx, replay.track, unit);
    if ($('show-line').checked) drawLine(ctx, replay.line, unit);
    if (replay.ticks.length === 0) return;
    const index = Math.min(Math.floor(view.position), replay.ticks.length - 1);
    const tick = replay.ticks[index];
    if ($('show-trails').checked) {
      for (const player of replay.players) {
        ctx.strokeStyle = view.colours.get(player.id);
        ctx.lineWidth = 3 * unit;
        ctx.lineCap = 'round';
        ctx.lineJoin = 'round';
        ctx.globalAlpha = 0.55;
        ctx.beginPath();
        let drawing = false; let last = null;
        const jump = Math.max(replay.track.tw, replay.track.th);
        for (let i = Math.max(0, index - TRAIL_TICKS); i <= index; i += 1) {
          const c = replay.ticks[i].cars.find((car) => car.id === player.id);
          if (!c) { drawing = false; continue; }
          if (drawing && last && Math.hypot(c.x - last.x, c.y - last.y) <= jump) ctx.lineTo(c.x, c.y);
          else ctx.moveTo(c.x, c.y);
          drawing = true; last = c;
        }
        ctx.stroke();
        ctx.globalAlpha = 1;
      }
    }
    for (const b of tick.boxes) drawBox(ctx, b, unit);
    for (const s of tick.shells) drawShell(ctx, s, unit);
    for (const car of carsAt(view.position)) {
      drawCar(ctx, car, view.colours.get(car.id), view.names.get(car.id) || '', unit, $('show-names').checked);
    }
  }

  function lapCell(row, text, classes, data) {
    const td = document.createElement('td');
    td.textContent = text;
    td.className = classes;
    Object.assign(td.dataset, data);
    row.appendChild(td);
    return td;
  }

  function buildLapTable() {
    const replay = view.replay;
    const table = $('laps');
    const columns = Math.max(replay.laps, ...view.summary.map((s) => s.lapTicks.length));
    const head = table.tHead.rows[0];
    while (head.cells.length > 2) head.deleteCell(2);
    for (let k = 0; k < columns; k += 1) {
      const th = document.createElement('th');
      th.textContent = `lap ${k + 1}`;
      head.appendChild(th);
    }
    const best = document.createElement('th');
    best.textContent = 'best';
    head.appendChild(best);
    const body = table.tBodies[0];
    body.replaceChildren();
    for (const s of view.summary) {
      const row = body.insertRow();
      row.dataset.car = String(s.id);
      const who = row.insertCell();
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.background = view.colours.get(s.id);
      who.append(swatch, `${s.id} ${s.name}`);
      lapCell(row, '', 'now', {});
      for (let k = 0; k < columns; k += 1) {
        const ticks = s.lapTicks[k];
        lapCell(row, ticks === undefined ? '–' : seconds(ticks, replay.tickSeconds),
          `lap${ticks !== undefined && ticks === s.best ? ' best' : ''}`,
          { lap: String(k + 1), ticks: ticks === undefined ? '' : String(ticks) });
      }
      lapCell(row, s.best ? seconds(s.best, replay.tickSeconds) : '–', 'best-lap', {});
    }
  }

  // The parts of the page that follow the current tick.
  function updateReadout() {
    const replay = view.replay;
    if (!replay || replay.ticks.length === 0) return;
    const index = Math.min(Math.floor(view.position), replay.ticks.length - 1);
    const tick = replay.ticks[index];
    $('tick').textContent = String(tick.tick);
    $('time').textContent = seconds(tick.tick, replay.tickSeconds);
    $('scrub').value = String(index);
    const last = replay.ticks.length - 1;
    for (const s of view.summary) {
      const row = $('laps').tBodies[0].querySelector(`tr[data-car="${s.id}"]`);
      if (!row) continue;
      const car = tick.cars.find((c) => c.id === s.id);
      let now = '–';
      if (car && car.finished) now = 'finished';
      else if (car) now = `lap ${Math.min(car.lap + 1, replay.laps)} / ${replay.laps}`;
      row.querySelector('td.now').textContent = now;
      row.querySelectorAll('td.lap').forEach((td, k) => {
        const end = s.ends[k];
        const done = end === undefined ? index >= last : end <= index;
        td.classList.toggle('future', !done);
      });
    }
  }

  function frame(time) {
    if (!view.playing) return;
    const replay = view.replay;
    const elapsed = view.lastTime ? (time - view.lastTime) / 1000 : 0;
    view.lastTime = time;
    view.position += (elapsed * view.speed) / replay.tickSeconds;
    const last = replay.ticks.length - 1;
    if (view.position >= last) {
      view.position = last;
      setPlaying(false);
    }
    draw();
    updateReadout();
    if (view.playing) requestAnimationFrame(frame);
  }

  function setPlaying(playing) {
    const replay = view.replay;
    if (!replay || replay.ticks.length === 0) return;
    if (playing && view.position >= replay.ticks.length - 1) view.position = 0;
    view.playing = playing;
    $('play').textContent = playing ? 'Pause' : 'Play';
    if (playing) {
      view.lastTime = 0;
      requestAnimationFrame(frame);
    }
  }

  function seek(position) {
    const replay = view.replay;
    if (!replay || replay.ticks.length === 0) return;
    view.position = Math.max(0, Math.min(position, replay.ticks.length - 1));
    draw();
    updateReadout();
  }

  function load(text, source) {
    setPlaying(false);
    let replay;
    try {
      replay = parseReplay(text);
    } catch (e) {
      view.replay = null;
      draw();
      setStatus(`Cannot read ${source}: ${e.message}`, 'error');
      return;
    }
    view.replay = replay;
    view.summary = lapSummary(replay);
    view.colours = new Map(replay.players.map((p, i) => [p.id, CAR_COLOURS[i % CAR_COLOURS.length]]));
    view.names = new Map(replay.players.map((p) => [p.id, p.name]));
    view.position = 0;
    const scrub = $('scrub');
    scrub.max = String(Math.max(0, replay.ticks.length - 1));
    scrub.disabled = replay.ticks.length === 0;
    $('play').disabled = replay.ticks.length === 0;
    $('ticks').textContent = String(replay.ticks.length ? replay.ticks[replay.ticks.length - 1].tick : 0);
    buildLapTable();
    const cut = replay.result ? '' : ' · cut short (no result)';
    setStatus(`${replay.track.name} · ${replay.players.length} ${replay.players.length === 1 ? 'car' : 'cars'} · ${replay.ticks.length} ticks${cut}`, 'ready');
    layout();
    updateReadout();
    // Leave the keys to the player, not to the file picker just used.
    if (document.activeElement === $('file')) $('file').blur();
  }

  $('file').addEventListener('change', () => {
    const file = $('file').files[0];
    if (!file) return;
    setStatus(`Reading ${file.name}…`, 'loading');
    file.text().then((text) => load(text, file.name),
      (e) => setStatus(`Cannot read ${file.name}: ${e.message}`, 'error'));
  });
  $('play').addEventListener('click', () => setPlaying(!view.playing));
  $('speed').addEventListener('change', () => { view.speed = Number($('speed').value) || 1; });
  $('scrub').addEventListener('input', () => seek(Number($('scrub').value)));
  for (const id of ['show-line', 'show-trails', 'show-names']) $(id).addEventListener('change', draw);
  window.addEventListener('resize', layout);
  // Keys work when no control has the focus (a focused control keeps its own keys).
  document.addEventListener('keydown', (e) => {
    if (!view.replay || e.target.closest('button, input, select, textarea, label')) return;
    if (e.key === ' ') { e.preventDefault(); setPlaying(!view.playing); }
    else if (e.key === 'ArrowRight') { e.preventDefault(); setPlaying(false); seek(Math.floor(view.position) + 1); }
    else if (e.key === 'ArrowLeft') { e.preventDefault(); setPlaying(false); seek(Math.ceil(view.position) - 1); }
  });

  // ?replay=URL loads a replay served next to the page.
  const wanted = new URLSearchParams(window.location.search).get('replay');
  if (wanted) {
    setStatus(`Loading ${wanted}…`, 'loading');
    fetch(wanted)
      .then((r) => (r.ok ? r.text() : Promise.reject(new Error(`HTTP ${r.status}`))))
      .then((text) => load(text, wanted), (e) => setStatus(`Cannot load ${wanted}: ${e.message}`, 'error'));
  }

  // For tests and the console: where a track position lands on the canvas,
  // in CSS pixels from the canvas's top left.
  global.kartpilotViewer = {
    view,
    toCanvas: (x, y) => ({ x: x * view.scale, y: y * view.scale }),
  };
}(globalThis));
