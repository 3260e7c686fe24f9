// A 10,000-tick match in the viewer: the real driver races the hazards track
// against the local race server, kartpilot-explain explains its recording,
// and the page, served by serve.mjs, opens both and steps through them. The
// budgets are those the viewer promises (open within 3 s, a step within
// 50 ms); the figures measured are printed whatever they are. The files are
// made here, in a temporary folder, from the programs of the release build
// (KARTPILOT_BUILD names another build folder).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, program, stopChild } from './browser.mjs';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const TICKS = 10000;
const OPEN_BUDGET_MS = 3000;
const STEP_BUDGET_MS = 50;

let work;
let recordingFile;
let explanationFile;
let child;
let browser;


before(async () => {
  const arena = program('arena/kartpilot-arena');
  const explain = program('explain/kartpilot-explain');
  const driver = program('kartpilot');
  work = mkdtempSync(join(tmpdir(), 'kartpilot-large-'));
  execFileSync(arena, ['--track', join(web, '../tracks/hazards.json'), '--laps', '1000', '--tick-limit', String(TICKS),
    '--port', '0', '--out', join(work, 'race'), '--', driver], { stdio: 'ignore', timeout: 120000 });
  recordingFile = join(work, 'race/recording-0.jsonl');
  explanationFile = join(work, 'explanation.jsonl');
  const started = performance.now();
  const said = execFileSync(explain, [recordingFile, '--out', explanationFile], { encoding: 'utf8', timeout: 120000 });
  const seconds = (performance.now() - started) / 1000;
  const bytes = statSync(explanationFile).size;
  console.log(`explained: ${said.trim()} in ${seconds.toFixed(2)} s, ${(bytes / 1e6).toFixed(1)} MB,`
    + ` ${Math.round(bytes / TICKS)} bytes a tick`);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await stopChild(child);
  if (work) rmSync(work, { recursive: true, force: true });
});

test('a 10,000-tick explanation opens within 3 s and steps within 50 ms a tick', async () => {
  // What the explanation says, read here with JSON.parse alone.
  const lines = readFileSync(explanationFile, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  const ticks = lines.filter((l) => 'tick' in l);
  assert.equal(ticks.length, TICKS);
  assert.ok(lines.at(-1).summary.reproduced);

  child = spawn(process.execPath, [join(web, 'serve.mjs'), '--port', '0', recordingFile, explanationFile],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const [first] = await once(child.stdout, 'data');
  const address = String(first).split('\n')[0];
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.setDefaultTimeout(60000);

  const started = performance.now();
  await page.goto(address);
  await page.waitForSelector('body[data-state="ready"]');
  const openMs = performance.now() - started;
  assert.equal(await page.textContent('#ticks'), String(TICKS));

  // Steps to ticks across the race, each timed in the page from the scrub
  // bar's input to the panel and canvas done (the page draws at once).
  const indices = [1, 2, 3, TICKS / 4, TICKS / 2, TICKS / 2 + 1, (3 * TICKS) / 4, TICKS - 2, TICKS - 1];
  const steps = [];
  for (const index of indices) {
    const ms = await page.evaluate((i) => {
      const scrub = document.getElementById('scrub');
      const t0 = performance.now();
      scrub.value = String(i);
      scrub.dispatchEvent(new Event('input'));
      return performance.now() - t0;
    }, index);
    steps.push(ms);
    // The panel shows this tick's chosen candidate, as the file has it.
    const chosen = ticks[index].chosen;
    assert.equal(await page.textContent('#tick'), String(index + 1));
    assert.equal(await page.textContent('#p-chosen'),
      `candidate ${chosen.candidate} · pattern ${chosen.pattern} · switch tick ${chosen.switch_tick}`);
  }
  const worst = Math.max(...steps);
  console.log(`opened in ${Math.round(openMs)} ms; steps ${steps.map((s) => s.toFixed(1)).join(', ')} ms`
    + ` (worst ${worst.toFixed(1)} ms)`);
  assert.deepEqual(errors, []);
  assert.ok(openMs <= OPEN_BUDGET_MS, `opened in ${Math.round(openMs)} ms, over ${OPEN_BUDGET_MS} ms`);
  assert.ok(worst < STEP_BUDGET_MS, `a step took ${worst.toFixed(1)} ms, ${STEP_BUDGET_MS} ms at most`);
  await page.close();
});
