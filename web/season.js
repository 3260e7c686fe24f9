// kartpilot viewer, seasons: the page of a season's folder as
// kartpilot-season leaves it (season.json, season.svg, a folder per race):
// the table per track and driver with its intervals, the verdicts, the chart,
// and every race as a row that opens its replay, or a player's recording with
// its explanation when there is one, in the viewer on the same page.
//
// A classic script like reading.js and viewer.js, loaded after them; its
// functions live on globalThis.kartpilotSeason. Reading season.json needs no
// page (readSeason); the rest draws the page.
//
// Index
//   - Reading     readSeason, seconds and intervals as the season prints them
//   - Files       a served folder (by URL) or a picked one (File objects)
//   - The page    filters, sorting, the tables, the verdicts, opening a race
//
// Choices: every text from the files reaches the page through textContent;
// a number that is not finite shows as –; a race folder name is used in a
// URL or a file path only when it is one plain name (no "/", "\" or "..").
(function (global) {
  'use strict';

  //---------------------------------------------------------------------------
  // Reading
  //---------------------------------------------------------------------------

  const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
  const list = (v) => (Array.isArray(v) ? v : []);
  const text = (v) => (typeof v === 'string' ? v : '');
  const finite = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  const plainName = (v) => typeof v === 'string' && v !== '' && v !== '.' && v !== '..' && !/[/\\]/.test(v);

  // Seconds as the season's table prints them.
  const secondsText = (v) => (finite(v) === null ? '–' : `${v.toFixed(2)} s`);
  const intervalText = (ci) => (isObject(ci) && finite(ci.low_seconds) !== null && finite(ci.high_seconds) !== null
    ? `${ci.low_seconds.toFixed(2)} to ${ci.high_seconds.toFixed(2)}` : '');

  // season.json as plain values for the page; throws when it is not a
  // season's summary.
  function readSeason(json) {
    let o;
    try { o = JSON.parse(json); } catch { throw new Error('season.json is not JSON'); }
    if (!isObject(o) || !Array.isArray(o.summary) || !Array.isArray(o.races)) {
      throw new Error('this is not a season\'s season.json (it has no "summary" and "races")');
    }
    const drivers = list(o.drivers).filter(isObject).map((d, i) => ({
      index: Number.isInteger(d.index) ? d.index : i, name: text(d.name) }));
    const driverName = (index) => {
      const d = drivers.find((x) => x.index === index);
      return d ? d.name : `driver ${index}`;
    };
    const tracks = list(o.tracks).filter(isObject).map((t) => ({ label: text(t.label), name: text(t.name) }));
    const rows = o.summary.filter(isObject).map((s) => ({
      track: text(s.track), driver: Number.isInteger(s.driver) ? s.driver : -1,
      driverName: text(s.driver_name) || driverName(s.driver),
      races: finite(s.races), finished: finite(s.finished), laps: finite(s.laps),
      best: finite(s.best_lap_seconds), median: finite(s.median_lap_seconds),
      raceMedian: finite(s.race_median_lap_seconds), ci: intervalText(s.race_median_lap_ci),
      spread: finite(s.spread_seconds), missed: finite(s.missed_answers), crashed: finite(s.crashed),
      crash: text(s.crash),
    }));
    const statistics = isObject(o.statistics) ? o.statistics : {};
    // The verdicts, then the lap differences of the pairs of drivers.
    const verdicts = list(statistics.verdicts).concat(list(statistics.pairs)).filter(isObject)
      .map((v) => ({ a: v.a, b: v.b, track: typeof v.track === 'string' ? v.track : null,
        text: text(v.verdict) || text(v.text) }))
      .filter((v) => v.text !== '');
    const races = o.races.filter(isObject).map((r) => ({
      folder: plainName(r.folder) ? r.folder : '', label: text(r.folder), track: text(r.track),
      seed: finite(r.seed), ran: r.ran === true, error: text(r.error),
      players: list(r.players).filter(isObject).map((p) => ({
        driver: Number.isInteger(p.driver) ? p.driver : -1, driverName: driverName(p.driver),
        id: Number.isInteger(p.id) && p.id >= 0 ? p.id : null, name: text(p.name),
        laps: list(p.lap_ticks).length, best: finite(p.best_lap_seconds), missed: finite(p.missed_answers) })),
    }));
    return { drivers, tracks, rows, verdicts, races, interrupted: o.interrupted === true,
      seeds: isObject(o.settings) ? finite(o.settings.seeds) : null };
  }

  global.kartpilotSeason = { readSeason, secondsText, intervalText };
  if (typeof document === 'undefined') return;

  //---------------------------------------------------------------------------
  // Files
  //---------------------------------------------------------------------------

  // A season's files: served under a base URL (with, from serve.mjs, the list
  // of the files there), or picked as a folder (File objects by their path
  // inside it). has(path) and read(path) take paths inside the folder.
  function servedFolder(base, files) {
    const known = files ? new Set(files) : null;
    return {
      name: base,
      has: (path) => (known ? known.has(path) : true),
      read: (path) => fetch(base + path.split('/').map(encodeURIComponent).join('/'))
        .then((r) => (r.ok ? r.text() : Promise.reject(new Error(`${path}: HTTP ${r.status}`)))),
      url: (path) => Promise.resolve(base + path.split('/').map(encodeURIComponent).join('/')),
    };
  }

  function pickedFolder(fileList) {
    const all = [...fileList];
    const tops = all.filter((f) => /(^|\/)season\.json$/.test(f.webkitRelativePath || f.name))
      .sort((x, y) => (x.webkitRelativePath || '').length - (y.webkitRelativePath || '').length);
    if (tops.length === 0) return null;
    const top = tops[0].webkitRelativePath || tops[0].name;
    const root = top.slice(0, top.length - 'season.json'.length);
    const byPath = new Map();
    for (const f of all) {
      const path = f.webkitRelativePath || f.name;
      if (path.startsWith(root)) byPath.set(path.slice(root.length), f);
    }
    return {
      name: root.replace(/\/$/, '') || 'the folder',
      has: (path) => byPath.has(path),
      read: (path) => (byPath.has(path) ? byPath.get(path).text() : Promise.reject(new Error(`${path} is not in the folder`))),
      url: (path) => Promise.resolve(byPath.has(path) ? URL.createObjectURL(byPath.get(path)) : ''),
    };
  }

  //---------------------------------------------------------------------------
  // The page
  //---------------------------------------------------------------------------

  // Any element of the page, typed by its use (a table, a select, an image).
  /** @type {(id: string) => any} */
  const $ = (id) => document.getElementById(id);
  const state = { season: null, folder: null, sort: { key: 'track', down: false }, track: '', driver: '' };

  function cell(row, value, data = {}) {
    const td = row.insertCell();
    td.textContent = value;
    Object.assign(td.dataset, data);
    return td;
  }

  function option(select, value, label) {
    const o = document.createElement('option');
    o.value = value;
    o.textContent = label;
    select.appendChild(o);
  }

  const shown = (row) => (!state.track || row.track === state.track)
    && (!state.driver || row.driver === Number(state.driver));

  // The summary's columns: the key sorted by, and the cell's text.
  /** @type {Array<[string, (r: any) => string]>} */
  const COLUMNS = [
    ['track', (r) => r.track], ['driver', (r) => r.driverName],
    ['finished', (r) => `${r.finished ?? '–'}/${r.races ?? '–'}`], ['laps', (r) => String(r.laps ?? '–')],
    ['best', (r) => secondsText(r.best)], ['median', (r) => secondsText(r.median)],
    ['raceMedian', (r) => `${secondsText(r.raceMedian)}${r.ci ? ` (${r.ci})` : ''}`],
    ['spread', (r) => secondsText(r.spread)], ['missed', (r) => String(r.missed ?? '–')],
    ['crashed', (r) => (r.crashed ? `${r.crashed}${r.crash ? ` (${r.crash})` : ''}` : String(r.crashed ?? '–'))],
  ];
  const sortValue = (r, key) => (key === 'track' || key === 'driver' ? COLUMNS.find(([k]) => k === key)[1](r)
    : key === 'finished' ? r.finished : r[key]);

  function compare(a, b) {
    const { key, down } = state.sort;
    const x = sortValue(a, key); const y = sortValue(b, key);
    let order;
    if (x === y) order = 0;
    else if (x === null || x === undefined) order = 1;
    else if (y === null || y === undefined) order = -1;
    else order = typeof x === 'string' ? x.localeCompare(y) : x - y;
    return down ? -order : order;
  }

  function drawSummary() {
    const body = $('season-summary').tBodies[0];
    body.replaceChildren();
    for (const r of state.season.rows.filter(shown).sort(compare)) {
      const row = body.insertRow();
      row.dataset.track = r.track;
      row.dataset.driver = String(r.driver);
      for (const [key, value] of COLUMNS) cell(row, value(r), { key });
    }
    for (const th of $('season-summary').tHead.rows[0].cells) {
      th.dataset.sorted = th.dataset.key === state.sort.key ? (state.sort.down ? 'down' : 'up') : '';
    }
  }

  function drawVerdicts() {
    const items = state.season.verdicts.filter((v) => (!state.track || v.track === null || v.track === state.track)
      && (!state.driver || v.a === Number(state.driver) || v.b === Number(state.driver)));
    $('season-verdicts').replaceChildren(...items.map((v) => {
      const li = document.createElement('li');
      li.textContent = v.track ? `${v.track}: ${v.text}` : v.text;
      return li;
    }));
    if (items.length === 0) {
      const li = document.createElement('li');
      li.textContent = 'no verdict: the season has fewer than two drivers';
      $('season-verdicts').appendChild(li);
    }
  }

  // A button in a race's row that opens one of its files in the viewer.
  function opener(label, title, files) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = label;
    button.title = title;
    button.addEventListener('click', (e) => { e.stopPropagation(); openRace(files); });
    return button;
  }

  function drawRaces() {
    const body = $('season-races').tBodies[0];
    body.replaceChildren();
    const { folder } = state;
    for (const r of state.season.races) {
      if (state.track && r.track !== state.track) continue;
      if (state.driver && !r.players.some((p) => p.driver === Number(state.driver))) continue;
      const row = body.insertRow();
      row.dataset.folder = r.label;
      cell(row, r.label);
      cell(row, r.track);
      cell(row, r.seed === null ? '–' : String(r.seed));
      cell(row, r.players.map((p) => p.driverName).join(', '));
      cell(row, r.ran ? 'ran' : `did not run${r.error ? `: ${r.error}` : ''}`);
      cell(row, r.players.map((p) => `${p.laps} ${p.laps === 1 ? 'lap' : 'laps'}, best ${secondsText(p.best)}`).join('; '));
      const actions = row.insertCell();
      const replay = `${r.folder}/replay.jsonl`;
      if (r.folder && folder.has(replay)) {
        row.classList.add('playable');
        row.title = 'opens the race\'s replay';
        row.addEventListener('click', () => openRace([replay]));
        actions.appendChild(opener('replay', 'the race as the arena saw it', [replay]));
      }
      for (const p of r.players) {
        const recording = `${r.folder}/recording-${p.id}.jsonl`;
        const explanation = `${r.folder}/explanation-${p.id}.jsonl`;
        if (!r.folder || p.id === null || !folder.has(recording)) continue;
        const explained = folder.has(explanation);
        actions.appendChild(opener(`recording ${p.id}${explained ? ' + explanation' : ''}`,
          `what player ${p.id} (${p.name}) was sent and answered${explained ? ', with what its planner weighed' : ''}`,
          explained ? [recording, explanation] : [recording]));
      }
    }
  }

  function draw() {
    drawSummary();
    drawVerdicts();
    drawRaces();
  }

  function fillFilters() {
    const tracks = $('season-track');
    tracks.replaceChildren();
    option(tracks, '', 'every track');
    const labels = [...new Set(state.season.rows.map((r) => r.track).concat(state.season.tracks.map((t) => t.label)))];
    for (const label of labels.filter(Boolean)) option(tracks, label, label);
    const drivers = $('season-driver');
    drivers.replaceChildren();
    option(drivers, '', 'every driver');
    for (const d of state.season.drivers) option(drivers, String(d.index), d.name);
  }

  // A race's files opened in the viewer, with a way back to the season.
  function openRace(paths) {
    const { folder } = state;
    global.kartpilotViewer.loading(`Reading ${paths.join(', ')}…`);
    Promise.all(paths.map((path) => folder.read(path).then((t) => ({ name: path, text: t }))))
      .then((files) => {
        document.body.dataset.season = 'open';
        global.kartpilotViewer.open(files);
      }, (e) => global.kartpilotViewer.failed(`Cannot read ${e.message}`));
  }

  function showSeason() {
    document.body.dataset.mode = 'season';
    document.body.dataset.season = 'open';
  }

  // Puts a season's folder on the page.
  function openSeason(folder) {
    global.kartpilotViewer.loading(`Reading ${folder.name}season.json…`);
    return folder.read('season.json').then((json) => {
      state.season = readSeason(json);
      state.folder = folder;
      state.track = '';
      state.driver = '';
      fillFilters();
      draw();
      return folder.has('season.svg') ? folder.url('season.svg') : '';
    }).then((chart) => {
      $('season-chart').hidden = !chart;
      if (chart) $('season-chart').src = chart;
      const s = state.season;
      $('season-title').textContent = `Season: ${s.tracks.length} ${s.tracks.length === 1 ? 'track' : 'tracks'}, `
        + `${s.seeds ?? '–'} ${s.seeds === 1 ? 'seed' : 'seeds'}, ${s.drivers.length} `
        + `${s.drivers.length === 1 ? 'driver' : 'drivers'}, ${s.races.length} ${s.races.length === 1 ? 'race' : 'races'}`
        + `${s.interrupted ? ' (interrupted)' : ''}`;
      showSeason();
      global.kartpilotViewer.ready(`${folder.name}: a season of ${s.races.length} races`);
    }).catch((e) => global.kartpilotViewer.failed(`Cannot open the season ${folder.name}: ${e.message}`));
  }

  $('season-track').addEventListener('change', () => { state.track = $('season-track').value; draw(); });
  $('season-driver').addEventListener('change', () => { state.driver = $('season-driver').value; draw(); });
  $('season-summary').tHead.addEventListener('click', (e) => {
    const th = e.target instanceof Element ? e.target.closest('th[data-key]') : null;
    if (!th) return;
    const key = th.getAttribute('data-key');
    state.sort = { key, down: state.sort.key === key ? !state.sort.down : false };
    drawSummary();
  });
  $('season-back').addEventListener('click', () => {
    global.kartpilotViewer.stop();
    showSeason();
    global.kartpilotViewer.ready(`${state.folder.name}: a season of ${state.season.races.length} races`);
  });
  $('season-folder').addEventListener('change', () => {
    const folder = pickedFolder($('season-folder').files);
    if (!folder) global.kartpilotViewer.failed('Cannot open the folder: it holds no season.json');
    else openSeason(folder);
  });

  // ?season=URL (a folder's URL, ending in /) opens a served season; with
  // &files=URL, the list of the files in it that serve.mjs writes.
  const query = new URLSearchParams(window.location.search);
  const base = query.get('season');
  if (base) {
    const list = query.get('files');
    const folder = (files) => openSeason(servedFolder(base.endsWith('/') ? base : `${base}/`, files));
    if (list) {
      fetch(list).then((r) => (r.ok ? r.json() : Promise.reject(new Error(`HTTP ${r.status}`))))
        .then((files) => folder(Array.isArray(files) ? files.filter((f) => typeof f === 'string') : null),
          (e) => global.kartpilotViewer.failed(`Cannot load ${list}: ${e.message}`));
    } else folder(null);
  }

  global.kartpilotSeason = { ...global.kartpilotSeason, state };
}(globalThis));
