// What the browser tests share: Debian's chromium (found on PATH, or named by
// CHROMIUM) driven by playwright-core, the release build's programs, and
// reading colours off the canvas.
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const build = resolve(process.env.KARTPILOT_BUILD
  || join(dirname(fileURLToPath(import.meta.url)), '../../build/release'));

// A program of the release build (KARTPILOT_BUILD names another build folder).
export function program(relative) {
  const path = join(build, relative);
  if (!existsSync(path)) throw new Error(`${path} is missing: build the release preset first (or set KARTPILOT_BUILD)`);
  return path;
}

// Stops a child process started by a test, once.
export async function stopChild(child) {
  if (!child || child.exitCode !== null) return;
  child.kill();
  await once(child, 'exit');
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  try {
    return execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('chromium is not on PATH (apt-get install chromium, or set CHROMIUM)');
  }
}

export function launch() {
  return chromium.launch({
    executablePath: chromiumPath(),
    args: ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
    timeout: 60000,
  });
}

// The colour of the canvas pixel that holds a track position.
export function pixelAt(page, x, y) {
  return page.evaluate(([tx, ty]) => {
    const canvas = document.getElementById('track');
    const p = window.kartpilotViewer.toCanvas(tx, ty);
    const k = canvas.width / canvas.clientWidth;
    const d = canvas.getContext('2d').getImageData(Math.floor(p.x * k), Math.floor(p.y * k), 1, 1).data;
    return [d[0], d[1], d[2], d[3]];
  }, [x, y]);
}

// Whether an opaque pixel is within a few steps of a #rrggbb colour.
export function near(actual, hex, tolerance = 6) {
  const want = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return want.every((v, i) => Math.abs(v - actual[i]) <= tolerance) && actual[3] === 255;
}
