// kartpilot viewer, the page: plays a replay of the local race server, or a
// recording of a match together with what the planner weighed at each tick
// (its explanation), on a canvas. The files are read by reading.js.
//
// A classic script rather than a module, so that the page also works when
// opened straight from disk (browsers refuse module scripts from file:).
//
// Every text from the files reaches the page through textContent or the
// canvas, never as markup.
(function (global) {
  'use strict';

  //---------------------------------------------------------------------------
  // Drawing
  //---------------------------------------------------------------------------

  const GRASS = '#3f7d38';
  const ROAD = '#5c6064';
  const KERB = '#e9e9e4';
  const LINE = '#d500f9';
  const BADGE = '#ffd54f';
  const INK = '#1d1d1f';
  // Oil is a purple sheen rather than a dark grey, which the road's grey
  // would swallow; a grass area is the blank tiles' grass, one surface.
  const KIND_COLOURS = { track: '#a7adb3', grass: GRASS, wall: '#3e2723', ice: '#81d4fa', oil: '#6a1b9a',
    booster: '#ff9100', startarea: '#ffffff', mud: '#8d6e63', water: '#1565c0', banana: '#ffee58' };
  const MODIFIER_OPACITY = 0.55;
  const CAR_COLOURS = ['#e53935', '#1e88e5', '#fdd835', '#8e24aa', '#00acc1', '#fb8c00', '#43a047', '#d81b60'];
  const SHELL_COLOURS = { green: '#43a047', red: '#e53935', blue: '#1e88e5' };
  // Held power-ups: a letter on a coloured disc.
  const POWERUPS = { banana: ['B', '#ffee58', '#5d4037'], greenshell: ['G', '#43a047', '#fff'],
    redshell: ['R', '#e53935', '#fff'], blueshell: ['B', '#1e88e5', '#fff'], oil: ['O', '#212121', '#fff'],
    mushroom: ['M', '#fb8c00', '#fff'], bigmushroom: ['M+', '#e65100', '#fff'],
    lightning: ['L', '#7e57c2', '#fff'], star: ['★', '#ffd600', '#5d4037'] };
  const KIND_LABELS = { track: 'track surface', grass: 'grass', wall: 'wall', ice: 'ice', oil: 'oil',
    booster: 'booster', startarea: 'start area', mud: 'mud', water: 'water', banana: 'banana' };
  // What the page shows for each word of words.js, for the test that holds
  // the two together; the rest needs a page.
  global.kartpilotViewerWords = Object.freeze({ KIND_COLOURS, KIND_LABELS, SHELL_COLOURS, POWERUPS });
  if (typeof document === 'undefined') return;
  const { parseReplay, lapSummary, seconds } = global.kartpilotReading;
  const reading = global.kartpilotReading;
  const TRAIL_TICKS = 90;
  // On-screen sizes (CSS pixels) that hold at every zoom: a car is drawn at
  // its own size but never smaller than this, and its label is this tall.
  const CAR_MIN_LENGTH = 24;
  const CAR_MIN_WIDTH = 14;
  const LABEL_FONT = 12;

  function road(ctx, track, unit) {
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
        case 'blank': break;
      }
    }));
    ctx.fillStyle = ROAD;
    ctx.fill(surface);
    ctx.strokeStyle = KERB;
    ctx.lineWidth = Math.min(2, 2 * unit);
    ctx.stroke(kerbs);
  }

  // The track in its own pixels; "unit" is the size of one CSS pixel there,
  // so that marks and labels keep their size on the screen at every zoom.
  function drawTrack(ctx, track, unit) {
    const { tw, th, columns, rows } = track;
    ctx.fillStyle = GRASS;
    ctx.fillRect(0, 0, columns * tw, rows * th);
    road(ctx, track, unit);
    ctx.strokeStyle = 'rgba(0, 0, 0, 0.12)';
    ctx.lineWidth = unit;
    ctx.beginPath();
    for (let x = 1; x < columns; x += 1) { ctx.moveTo(x * tw, 0); ctx.lineTo(x * tw, rows * th); }
    for (let y = 1; y < rows; y += 1) { ctx.moveTo(0, y * th); ctx.lineTo(columns * tw, y * th); }
    ctx.stroke();
    for (const m of track.modifiers) {
      ctx.globalAlpha = m.type === 'grass' ? 1 : MODIFIER_OPACITY;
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

  // A car at the size its tick message gives, else at a size that reads
  // well. The "width" runs along the heading: the cars start heading along x.
  function drawCar(ctx, car, colour, unit) {
    let angle = 0;
    if (car.dx !== 0 || car.dy !== 0) angle = Math.atan2(car.dy, car.dx);
    else if (car.vx !== 0 || car.vy !== 0) angle = Math.atan2(car.vy, car.vx);
    const length = Math.max(car.length || 26, CAR_MIN_LENGTH * unit);
    const width = Math.max(car.breadth || 15, CAR_MIN_WIDTH * unit);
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
    ctx.moveTo(length * 0.46, 0);
    ctx.lineTo(length * 0.12, -width * 0.3);
    ctx.lineTo(length * 0.12, width * 0.3);
    ctx.closePath();
    ctx.fill();
    ctx.restore();

    const held = POWERUPS[car.powerup];
    if (held) {
      const [letter, fill, ink] = held;
      const bx = car.x + Math.max(length, width) / 2 + 4 * unit; const by = car.y - width / 2 - 6 * unit;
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
  }

  // The id and name under a car; a car whose name is unknown shows its id.
  // Drawn in screen pixels at the car's place on the screen, so that it reads
  // the same at every zoom.
  function drawLabel(ctx, car, name, cam, dpr) {
    const text = `${car.id}${name ? ` ${name}` : ''}${car.finished ? ' ✓' : ''}`;
    const x = car.x * cam.s + cam.ox;
    const below = Math.max((car.length || 26) * cam.s, CAR_MIN_LENGTH) / 2 + 3;
    const y = car.y * cam.s + cam.oy + below;
    ctx.save();
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.font = `${LABEL_FONT}px "DejaVu Sans", sans-serif`;
    const w = ctx.measureText(text).width + 8;
    const h = LABEL_FONT + 5;
    ctx.fillStyle = 'rgba(255, 255, 255, 0.85)';
    ctx.beginPath();
    ctx.roundRect(x - w / 2, y, w, h, 3);
    ctx.fill();
    ctx.fillStyle = INK;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(text, x, y + h / 2 + 0.5);
    ctx.restore();
  }

  //---------------------------------------------------------------------------
  // What the planner weighed
  //---------------------------------------------------------------------------

  // The fan's colours run from the tick's lowest score (pink) through yellow
  // to its highest (lime): every colour of the scale, and the grey of a path
  // without a score, stands at least 3:1 in contrast against both the road
  // and the grass, so that no path vanishes. The chosen path and the aim
  // points take the colours of kartpilot-view's pictures.
  const RAMP = [[0xff, 0xbf, 0xd9], [0xff, 0xf0, 0x7a], [0xc2, 0xf9, 0x70]];
  const NO_SCORE = '#d0d0d0';
  const CHOSEN = '#111111';
  const AIM = '#00e5ff';
  const WENT = 'rgba(255, 255, 255, 0.7)';
  const NEXT_TILE = '#ffffff';
  const LOOK_AHEAD = 60;

  function rampColour(f) {
    const x = Math.min(1, Math.max(0, f)) * (RAMP.length - 1);
    const i = Math.min(RAMP.length - 2, Math.floor(x));
    const mix = RAMP[i].map((v, k) => Math.round(v + (RAMP[i + 1][k] - v) * (x - i)));
    return `rgb(${mix.join(', ')})`;
  }

  // A polyline through flat x, y pairs (after an optional start point),
  // broken where a point is missing or jumps further than a tile.
  function tracePath(ctx, flat, start, jump) {
    ctx.beginPath();
    let last = start;
    if (start) ctx.moveTo(start.x, start.y);
    for (let i = 0; i + 1 < flat.length; i += 2) {
      const x = flat[i]; const y = flat[i + 1];
      if (!Number.isFinite(x) || !Number.isFinite(y)) { last = null; continue; }
      if (last && Math.hypot(x - last.x, y - last.y) <= jump) ctx.lineTo(x, y);
      else ctx.moveTo(x, y);
      last = { x, y };
    }
  }

  // The lowest and highest finite score among the patterns, or null.
  function scoreRange(patterns) {
    const scores = patterns.map((p) => p.score).filter((v) => v !== null);
    return scores.length ? { low: Math.min(...scores), high: Math.max(...scores) } : null;
  }

  function drawPlanner(ctx, race, index, unit) {
    const frame = race.ticks[index];
    const e = frame.explained;
    const { tw, th } = race.track;
    const jump = Math.max(tw, th);
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    if (e && e.nextTile) {
      const m = 5 * unit;
      ctx.strokeStyle = INK;
      ctx.lineWidth = 5 * unit;
      ctx.strokeRect(e.nextTile.x * tw + m, e.nextTile.y * th + m, tw - 2 * m, th - 2 * m);
      ctx.strokeStyle = NEXT_TILE;
      ctx.lineWidth = 2.5 * unit;
      ctx.strokeRect(e.nextTile.x * tw + m, e.nextTile.y * th + m, tw - 2 * m, th - 2 * m);
    }
    const own = frame.cars.find((c) => c.id === race.ownId);
    const start = e && e.car ? e.car : own;
    tracePath(ctx, reading.ownPath(race, index, index + LOOK_AHEAD), null, jump);
    ctx.strokeStyle = WENT;
    ctx.lineWidth = 10 * unit;
    ctx.stroke();
    if (e) {
      // The worst first, so that the better paths lie on top.
      const range = scoreRange(e.patterns);
      const order = e.patterns.slice().sort((a, b) => (a.score === null ? -Infinity : a.score)
        - (b.score === null ? -Infinity : b.score));
      ctx.lineWidth = 2 * unit;
      for (const p of order) {
        if (p.score === null) {
          ctx.strokeStyle = NO_SCORE;
          ctx.setLineDash([4 * unit, 4 * unit]);
        } else {
          ctx.strokeStyle = rampColour(range.high > range.low ? (p.score - range.low) / (range.high - range.low) : 1);
        }
        tracePath(ctx, p.path, start, jump);
        ctx.stroke();
        ctx.setLineDash([]);
      }
    }
    if (!e) return;
    if (e.chosen) {
      tracePath(ctx, e.chosen.path, start, jump);
      ctx.strokeStyle = '#fff';
      ctx.lineWidth = 7.5 * unit;
      ctx.stroke();
      ctx.strokeStyle = CHOSEN;
      ctx.lineWidth = 4 * unit;
      ctx.stroke();
    }
    // Rings, where the racing line has filled dots.
    for (let i = 0; i + 1 < e.aim.length; i += 2) {
      if (!Number.isFinite(e.aim[i]) || !Number.isFinite(e.aim[i + 1])) continue;
      ctx.beginPath();
      ctx.arc(e.aim[i], e.aim[i + 1], 6 * unit, 0, 2 * Math.PI);
      ctx.strokeStyle = INK;
      ctx.lineWidth = 4.5 * unit;
      ctx.stroke();
      ctx.strokeStyle = AIM;
      ctx.lineWidth = 2.5 * unit;
      ctx.stroke();
    }
  }

  //---------------------------------------------------------------------------
  // The page
  //---------------------------------------------------------------------------

  // Any element of the page, typed by its use (a canvas, an input, a table).
  /** @type {(id: string) => any} */
  const $ = (id) => document.getElementById(id);
  const canvas = $('track');
  const ctx = canvas.getContext('2d');
  const view = {
    replay: null, recording: null, explanation: null, summary: [], colours: new Map(), names: new Map(),
    files: { recording: '', explanation: '' },
    position: 0, playing: false, speed: 1, lastTime: 0,
    scale: 1, dpr: 1,
    // The camera: zoom 1 fits the whole track; centre (track pixels) is
    // where the canvas's middle looks, the followed car's while following.
    zoom: 1, centre: null, follow: false, followId: null,
  };
  const MAX_ZOOM = 16;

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
    view.width = Math.round(gw * view.scale);
    view.height = Math.round(gh * view.scale);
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

  //---------------------------------------------------------------------------
  // Zoom, pan and follow
  //---------------------------------------------------------------------------

  // The car followed: the recording's own car, else the one picked in the
  // lap table, else the first.
  function followedCar() {
    const race = view.replay;
    if (!race || race.ticks.length === 0) return null;
    const id = race.kind === 'recording' ? race.ownId
      : (view.followId !== null ? view.followId : (race.players[0] || {}).id);
    return carsAt(view.position).find((c) => c.id === id) || null;
  }

  // Where the canvas's middle looks: the followed car, else the centre kept.
  function lookAt() {
    const { tw, th, columns, rows } = view.replay.track;
    const car = view.follow ? followedCar() : null;
    if (car) return { x: car.x, y: car.y };
    return view.centre || { x: (columns * tw) / 2, y: (rows * th) / 2 };
  }

  // A centre moved by the user (a pan or a zoom), kept where no edge of the
  // view passes the track's edge. A view left by following keeps its centre
  // as it is until then, so that it does not jump away from the car.
  function bounded(c) {
    const { tw, th, columns, rows } = view.replay.track;
    const clamp = (v, size) => Math.min(size - size / (2 * view.zoom), Math.max(size / (2 * view.zoom), v));
    return { x: clamp(c.x, columns * tw), y: clamp(c.y, rows * th) };
  }

  // Track pixels to canvas CSS pixels: x * s + ox, y * s + oy.
  function camera() {
    const s = view.scale * view.zoom;
    const c = lookAt();
    return { s, ox: view.width / 2 - c.x * s, oy: view.height / 2 - c.y * s };
  }

  // Zooms by a factor, keeping the track point under the canvas point
  // (CSS pixels) where it is; while following, the car stays in the middle.
  function zoomBy(factor, at = { x: view.width / 2, y: view.height / 2 }) {
    if (!view.replay) return;
    const before = camera();
    const p = { x: (at.x - before.ox) / before.s, y: (at.y - before.oy) / before.s };
    view.zoom = Math.min(MAX_ZOOM, Math.max(1, view.zoom * factor));
    const s = view.scale * view.zoom;
    view.centre = bounded({ x: p.x - (at.x - view.width / 2) / s, y: p.y - (at.y - view.height / 2) / s });
    draw();
    updateZoom();
  }

  // Moves the view by CSS pixels; a pan ends following.
  function panBy(dx, dy) {
    if (!view.replay) return;
    const cam = camera();
    if (view.follow) setFollow(false);
    const c = lookAt();
    view.centre = bounded({ x: c.x - dx / cam.s, y: c.y - dy / cam.s });
    draw();
  }

  // The zoom at which following shows the car with the road around it: a
  // tile FOLLOW_TILE_PIXELS wide on the screen (at least 3×), never less than
  // the zoom already chosen.
  const FOLLOW_TILE_PIXELS = 160;
  function followZoom() {
    const { tw, th } = view.replay.track;
    const readable = FOLLOW_TILE_PIXELS / (Math.max(tw, th) * view.scale);
    return Math.min(MAX_ZOOM, Math.max(view.zoom, 3, readable));
  }

  function setFollow(on) {
    if (on && !view.follow && view.replay) {
      view.zoom = followZoom();
    } else if (!on && view.follow && view.replay) {
      view.centre = lookAt();
    }
    view.follow = on;
    $('follow').checked = on;
    draw();
    updateZoom();
  }

  function fit() {
    view.zoom = 1;
    view.centre = null;
    setFollow(false);
  }

  function updateZoom() {
    $('zoom-level').textContent = `${view.zoom.toFixed(1)}×`;
  }

  function draw() {
    const replay = view.replay;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    if (!replay) return;
    const cam = camera();
    ctx.setTransform(cam.s * view.dpr, 0, 0, cam.s * view.dpr, cam.ox * view.dpr, cam.oy * view.dpr);
    const unit = 1 / cam.s;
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
    if (replay.kind === 'recording' && $('show-planner').checked) drawPlanner(ctx, replay, index, unit);
    // Every label under every car, so that no label hides a car close by.
    const cars = carsAt(view.position);
    if ($('show-names').checked) {
      for (const car of cars) drawLabel(ctx, car, view.names.get(car.id) || '', cam, view.dpr);
    }
    for (const car of cars) drawCar(ctx, car, view.colours.get(car.id), unit);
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
      th.title = `the time lap ${k + 1} took (ticks × 1/30 s), once the tick shown completes it`;
      head.appendChild(th);
    }
    const best = document.createElement('th');
    best.textContent = 'best';
    best.title = 'the car\'s fastest lap so far; its time is bold in the row';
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
      for (let k = 0; k < columns; k += 1) lapCell(row, '–', 'lap', { lap: String(k + 1) });
      lapCell(row, '–', 'best-lap', {});
    }
  }

  const number = (v) => (v === null ? '–' : String(v));
  const milliseconds = (us) => `${(us / 1000).toFixed(2)} ms`;

  // The planner panel at one frame of a recording.
  function updatePanel(frame) {
    const e = frame.explained;
    $('p-command').textContent = number(frame.command);
    document.querySelectorAll('#planner .bit').forEach((span) => {
      span.classList.toggle('on', frame.command !== null && (frame.command & Number(/** @type {HTMLElement} */ (span).dataset.bit)) !== 0);
    });
    let recomputed = '–';
    if (e && e.recomputed !== null) {
      recomputed = String(e.recomputed) + (e.recorded !== null && e.recorded !== e.recomputed ? ' · differs' : '');
    }
    $('p-recomputed').textContent = recomputed;
    const chosen = e && e.chosen;
    $('p-score').textContent = chosen && chosen.score !== null ? chosen.score.toFixed(1) : '–';
    $('p-chosen').textContent = chosen
      ? `candidate ${number(chosen.candidate)} · pattern ${number(chosen.pattern)} · switch tick ${number(chosen.switchTick)}`
      : (e ? 'planner not run' : 'not explained');
    $('p-progress').textContent = e ? number(e.progress) : '–';
    $('p-next').textContent = e && e.nextTile ? `(${e.nextTile.x}, ${e.nextTile.y})` : '–';
    $('p-latency').textContent = frame.latency === null ? 'no answer'
      : `${milliseconds(frame.latency)}${frame.late ? ' · late' : ''}`;
    $('p-latency').classList.toggle('late', frame.late);
    $('p-off-road').textContent = e ? (e.offRoad ? 'yes' : 'no') : '–';
    $('p-off-road').classList.toggle('yes', Boolean(e && e.offRoad));
    const range = e ? scoreRange(e.patterns) : null;
    $('p-low').textContent = range ? range.low.toFixed(1) : '–';
    $('p-high').textContent = range ? range.high.toFixed(1) : '–';
  }

  // The parts of the page that follow the current tick.
  function updateReadout() {
    const replay = view.replay;
    if (!replay || replay.ticks.length === 0) return;
    const index = Math.min(Math.floor(view.position), replay.ticks.length - 1);
    const tick = replay.ticks[index];
    $('tick').textContent = String(tick.tick);
    $('scrub').value = String(index);
    if (replay.kind === 'recording') {
      // Game time by the tick count, and when the tick arrived by the recording's clock.
      $('time').textContent = seconds(tick.tick, replay.tickSeconds);
      $('arrived').textContent = Number.isFinite(tick.t)
        ? `message arrived ${(tick.t / 1e6).toFixed(2)} s after the connection opened` : '';
      updatePanel(tick);
      return;
    }
    $('time').textContent = seconds(tick.tick, replay.tickSeconds);
    const last = replay.ticks.length - 1;
    for (const s of view.summary) {
      const row = $('laps').tBodies[0].querySelector(`tr[data-car="${s.id}"]`);
      if (!row) continue;
      const car = tick.cars.find((c) => c.id === s.id);
      let now = '–';
      if (car && car.finished) now = 'finished';
      else if (car) now = `lap ${Math.min(car.lap + 1, replay.laps)} / ${replay.laps}`;
      row.querySelector('td.now').textContent = now;
      // Only the laps driven by the tick shown, and the best of those.
      const driven = s.lapTicks.map((ticks, k) => {
        const end = s.ends[k];
        return (end === undefined ? index >= last : end <= index) ? ticks : undefined;
      });
      const times = driven.filter((ticks) => ticks !== undefined);
      const best = times.length ? Math.min(...times) : undefined;
      row.querySelectorAll('td.lap').forEach((td, k) => {
        const ticks = driven[k];
        td.textContent = ticks === undefined ? '–' : seconds(ticks, replay.tickSeconds);
        td.dataset.ticks = ticks === undefined ? '' : String(ticks);
        td.classList.toggle('best', ticks !== undefined && ticks === best);
      });
      row.querySelector('td.best-lap').textContent = best === undefined ? '–' : seconds(best, replay.tickSeconds);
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

  // The key to what the canvas shows, in the words and colours of the legend
  // of kartpilot-view's pictures (KIND_LABELS, KIND_COLOURS): the surfaces
  // this track has, item boxes and the racing line when there are any.

  function keyItem(kind, label, style) {
    const li = document.createElement('li');
    li.dataset.kind = kind;
    const swatch = document.createElement('span');
    swatch.className = `swatch ${kind}`;
    Object.assign(swatch.style, style);
    li.append(swatch, label);
    return li;
  }

  function buildKey(race) {
    const hex = (c, alpha) => `rgba(${[1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16)).join(', ')}, ${alpha})`;
    // One entry per surface: grass areas are drawn as the blank tiles' grass.
    const items = [keyItem('road', 'road', { background: ROAD, borderColor: KERB }),
      keyItem('grass', 'grass', { background: GRASS })];
    for (const [kind, colour] of Object.entries(KIND_COLOURS)) {
      if (kind === 'grass' || !race.track.modifiers.some((m) => m.type === kind)) continue;
      items.push(keyItem(`modifier-${kind}`, KIND_LABELS[kind],
        { background: hex(colour, MODIFIER_OPACITY) }));
    }
    if (race.ticks.some((t) => t.boxes.length > 0)) items.push(keyItem('box', 'item box', {}));
    if (race.track.path.length > 0) items.push(keyItem('checkpoint', 'checkpoint, in driving order', {}));
    if (race.line.length > 0) items.push(keyItem('line', 'racing line (the driver\'s aim points)', {}));
    items.push(keyItem('car', 'car, nose to its heading; a letter on a disc is its power-up', {}));
    $('key').querySelector('ul').replaceChildren(...items);
  }

  // Marks under the scrub bar: late replies above, off the road below.
  function buildMarks() {
    const marks = $('marks');
    marks.replaceChildren();
    const race = view.replay;
    if (race.kind !== 'recording') return;
    const last = Math.max(1, race.ticks.length - 1);
    race.ticks.forEach((t, i) => {
      for (const [flag, name] of [[t.late, 'late'], [t.offRoad, 'off-road']]) {
        if (!flag) continue;
        const span = document.createElement('span');
        span.className = name;
        span.dataset.index = String(i);
        span.style.left = `calc(8px + (100% - 16px) * ${i / last})`;
        marks.appendChild(span);
      }
    });
  }

  // Puts a race (a replay, or a recording joined to its explanation) on the page.
  function show(race, status) {
    view.replay = race;
    view.summary = race.kind === 'recording' ? [] : lapSummary(race);
    view.colours = new Map(race.players.map((p, i) => [p.id, CAR_COLOURS[i % CAR_COLOURS.length]]));
    view.names = new Map(race.players.map((p) => [p.id, p.name]));
    view.position = 0;
    view.zoom = 1;
    view.centre = null;
    view.followId = null;
    document.body.dataset.mode = race.kind === 'recording' ? 'recording' : 'replay';
    const scrub = $('scrub');
    scrub.max = String(Math.max(0, race.ticks.length - 1));
    scrub.disabled = race.ticks.length === 0;
    $('play').disabled = race.ticks.length === 0;
    $('ticks').textContent = String(race.ticks.length ? race.ticks[race.ticks.length - 1].tick : 0);
    if (race.kind !== 'recording') buildLapTable();
    buildMarks();
    buildKey(race);
    updateZoom();
    setStatus(status, 'ready');
    layout();
    updateReadout();
    // Leave the keys to the player, not to the file picker just used.
    if (document.activeElement === $('file')) $('file').blur();
  }

  function cannot(source, e, verb = 'read') {
    setPlaying(false);
    view.replay = null;
    view.recording = null;
    view.explanation = null;
    document.body.dataset.mode = 'none';
    draw();
    setStatus(`Cannot ${verb} ${source}: ${e.message}`, 'error');
  }

  const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

  function recordingStatus(race) {
    const rec = race.recording;
    const parts = [rec.server ? `recording of ${rec.server}` : 'recording',
      plural(race.players.length, 'car', 'cars'), plural(race.ticks.length, 'tick', 'ticks')];
    if (rec.end) parts.push(`ended: ${rec.end.why}`);
    const ex = race.explanation;
    if (!ex) parts.push('no explanation');
    else if (!ex.summary) parts.push('explanation cut short');
    else if (ex.summary.reproduced) parts.push('every answer reproduced');
    else if (ex.summary.firstDifference) {
      const d = ex.summary.firstDifference;
      parts.push(`first difference at tick ${number(d.tick)}: sent ${number(d.recorded)}, recomputed ${number(d.recomputed)}`);
    } else parts.push('not reproduced');
    if (race.unmatched > 0) parts.push(`${plural(race.unmatched, 'explained tick', 'explained ticks')} not in the recording`);
    const skipped = rec.skipped + (ex ? ex.skipped : 0);
    if (skipped > 0) parts.push(`${plural(skipped, 'unreadable line', 'unreadable lines')} skipped`);
    return parts.join(' · ');
  }

  // Why an explanation is not of this recording, or '' when both files tell
  // of the same match: the explanation's track is the welcome's map, its own
  // car the welcome's id, and every explained tick stands where the
  // recording has that tick and names the answer the recording holds.
  function otherMatch(recording, explanation, race) {
    let track;
    try { track = explanation.track && reading.readTrack(explanation.track); } catch { track = null; }
    const same = (a, b) => JSON.stringify({ ...a, name: '' }) === JSON.stringify({ ...b, name: '' });
    if (!track || !same(track, recording.track)) {
      return `its track is not this recording's map (${track ? `${track.columns} × ${track.rows} tiles`
        : 'none'} against ${recording.track.columns} × ${recording.track.rows})`;
    }
    if (explanation.ownId !== null && recording.ownId !== null && explanation.ownId !== recording.ownId) {
      return `it explains car ${explanation.ownId}, and this recording's own car is ${recording.ownId}`;
    }
    const d = race.firstDisagreement;
    if (!d) return '';
    if (d.explained.tick !== d.tick) {
      return `its tick ${d.explained.tick} names line ${d.line + 1}, where the recording has tick ${d.tick}`;
    }
    return `at tick ${d.tick} it says the answer was ${number(d.explained.recorded)}, `
      + `and the recording holds ${number(d.recorded)}`;
  }

  // A recording with the explanation picked for it, or alone, with a status
  // that says why an explanation of another match was refused.
  function showRecording(names) {
    const race = reading.joinRecording(view.recording, view.explanation);
    const why = view.explanation ? otherMatch(view.recording, view.explanation, race) : '';
    if (!why) {
      show(race, recordingStatus(race));
      return;
    }
    const named = view.explanation.recording ? ` (it names the recording "${view.explanation.recording}")` : '';
    const refused = `Refused ${names.explanation}: it explains another match than ${names.recording}${named}: ${why}. `
      + 'The recording is shown alone.';
    view.explanation = null;
    show(reading.joinRecording(view.recording, null), refused);
    document.body.dataset.state = 'refused';
  }

  const OPENED = ['replay', 'recording', 'explanation'];

  // Opens files picked together (or fetched together): each is told apart by
  // its first line. A new recording replaces the explanation of the previous
  // one unless an explanation comes with it; an explanation opened on its own
  // joins the recording on show.
  function open(files) {
    setPlaying(false);
    const kinds = files.map((f) => ({ ...f, kind: reading.kindOf(f.text) }));
    const unknown = kinds.find((f) => !OPENED.includes(f.kind));
    if (unknown) {
      cannot(unknown.name, new Error(`this is ${reading.KIND_WORDS[unknown.kind]}; `
        + 'the viewer opens a replay, a recording or an explanation'), 'open');
      return;
    }
    const replay = kinds.find((f) => f.kind === 'replay');
    if (replay) {
      let race;
      try {
        race = parseReplay(replay.text);
      } catch (e) {
        cannot(replay.name, e);
        return;
      }
      view.recording = null;
      view.explanation = null;
      const cut = race.result ? '' : ' · cut short (no result)';
      show(race, `${race.track.name} · ${plural(race.players.length, 'car', 'cars')} · ${race.ticks.length} ticks${cut}`);
      return;
    }
    const recording = kinds.find((f) => f.kind === 'recording');
    const explanation = kinds.find((f) => f.kind === 'explanation');
    try {
      if (recording) {
        const parsed = reading.parseRecording(recording.text);
        if (view.recording && !explanation) view.explanation = null;
        view.recording = parsed;
        view.files.recording = recording.name;
      }
    } catch (e) {
      cannot(recording.name, e);
      return;
    }
    try {
      if (explanation) {
        view.explanation = reading.parseExplanation(explanation.text);
        view.files.explanation = explanation.name;
      }
    } catch (e) {
      cannot(explanation.name, e);
      return;
    }
    if (!view.recording) {
      document.body.dataset.mode = 'none';
      setStatus(`${explanation.name} read: now open the recording it explains.`, 'waiting');
      return;
    }
    showRecording(view.files);
  }

  $('file').addEventListener('change', () => {
    const picked = [...$('file').files];
    if (picked.length === 0) return;
    setStatus(`Reading ${picked.map((f) => f.name).join(', ')}…`, 'loading');
    Promise.all(picked.map((f) => f.text().then((text) => ({ name: f.name, text }),
      (e) => Promise.reject(new Error(`${f.name}: ${e.message}`)))))
      .then(open, (e) => setStatus(`Cannot read ${e.message}`, 'error'));
  });
  $('play').addEventListener('click', () => setPlaying(!view.playing));
  $('speed').addEventListener('change', () => { view.speed = Number($('speed').value) || 1; });
  $('scrub').addEventListener('input', () => seek(Number($('scrub').value)));
  for (const id of ['show-line', 'show-trails', 'show-names', 'show-planner']) $(id).addEventListener('change', draw);
  window.addEventListener('resize', layout);

  // The wheel zooms about the pointer; a drag pans.
  const ZOOM_STEP = 1.5;
  const canvasPoint = (e) => {
    const r = canvas.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  canvas.addEventListener('wheel', (e) => {
    if (!view.replay) return;
    e.preventDefault();
    zoomBy(Math.exp(-e.deltaY * 0.002), canvasPoint(e));
  }, { passive: false });
  let dragged = null;
  canvas.addEventListener('pointerdown', (e) => {
    if (!view.replay || e.button !== 0) return;
    dragged = canvasPoint(e);
    canvas.setPointerCapture(e.pointerId);
    canvas.classList.add('dragging');
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!dragged) return;
    const p = canvasPoint(e);
    if (p.x === dragged.x && p.y === dragged.y) return;
    panBy(p.x - dragged.x, p.y - dragged.y);
    dragged = p;
  });
  const endDrag = () => { dragged = null; canvas.classList.remove('dragging'); };
  canvas.addEventListener('pointerup', endDrag);
  canvas.addEventListener('pointercancel', endDrag);
  $('zoom-in').addEventListener('click', () => zoomBy(ZOOM_STEP));
  $('zoom-out').addEventListener('click', () => zoomBy(1 / ZOOM_STEP));
  $('zoom-fit').addEventListener('click', fit);
  $('follow').addEventListener('change', () => setFollow($('follow').checked));
  $('laps').tBodies[0].addEventListener('click', (e) => {
    const row = e.target.closest('tr[data-car]');
    if (!row) return;
    view.followId = Number(row.dataset.car);
    setFollow(true);
  });
  // Keys work when no control has the focus (a focused control keeps its own
  // keys). W, A, S and D move the view an eighth of its size.
  const PAN_KEYS = { w: [0, 1], a: [1, 0], s: [0, -1], d: [-1, 0] };
  document.addEventListener('keydown', (e) => {
    if (!view.replay || /** @type {Element} */ (e.target).closest('button, input, select, textarea, label')
      || e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.key === ' ') { e.preventDefault(); setPlaying(!view.playing); }
    else if (e.key === 'ArrowRight') { e.preventDefault(); setPlaying(false); seek(Math.floor(view.position) + 1); }
    else if (e.key === 'ArrowLeft') { e.preventDefault(); setPlaying(false); seek(Math.ceil(view.position) - 1); }
    else if (e.key === '+' || e.key === '=') zoomBy(ZOOM_STEP);
    else if (e.key === '-') zoomBy(1 / ZOOM_STEP);
    else if (e.key === '0') fit();
    else if (e.key === 'f') setFollow(!view.follow);
    else if (PAN_KEYS[e.key]) {
      e.preventDefault();
      const [dx, dy] = PAN_KEYS[e.key];
      panBy(dx * view.width / 8, dy * view.height / 8);
    }
  });

  // ?replay=URL, or ?recording=URL&explanation=URL, loads files served next
  // to the page.
  const query = new URLSearchParams(window.location.search);
  const wanted = ['replay', 'recording', 'explanation'].map((key) => query.get(key)).filter(Boolean);
  if (wanted.length) {
    setStatus(`Loading ${wanted.join(', ')}…`, 'loading');
    Promise.all(wanted.map((url) => fetch(url)
      .then((r) => (r.ok ? r.text() : Promise.reject(new Error(`HTTP ${r.status}`))))
      .then((text) => ({ name: url, text }), (e) => Promise.reject(new Error(`${url}: ${e.message}`)))))
      .then(open, (e) => setStatus(`Cannot load ${e.message}`, 'error'));
  }

  // For tests and the console: the fan's colour scale, and where a track
  // position lands on the canvas, in CSS pixels from the canvas's top left.
  // For the season page (season.js): opening a race's files here, and the
  // status line.
  global.kartpilotViewer = {
    view, rampColour, NO_SCORE, open,
    loading: (text) => setStatus(text, 'loading'),
    ready: (text) => setStatus(text, 'ready'),
    failed: (text) => setStatus(text, 'error'),
    stop: () => setPlaying(false),
    toCanvas: (x, y) => {
      const cam = camera();
      return { x: x * cam.s + cam.ox, y: y * cam.s + cam.oy };
    },
  };
}(globalThis));
