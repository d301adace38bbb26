// The built page scripts: what the first load of the page runs on its own thread stays small and
// holds no three.js; three.js comes only with the 3D view, the page's own drawing of pictures (where
// no worker can draw them) and the picture worker.

import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { writeScripts } from './build.mjs';

// Module addresses imported by `code`: the static ones (import … from "x", import "x") and the
// dynamic ones (import("x")).
export function importsOf(code) {
  const statics = [];
  const dynamics = [];
  for (const m of code.matchAll(/\bimport\s*(\(\s*)?(?:[\w$*{},\s]*?\bfrom\s*)?(["'])(\.{1,2}\/[^"']+)\2/g)) {
    (m[1] ? dynamics : statics).push(m[3]);
  }
  return { statics, dynamics };
}

// The files that `entry` loads: only its static imports, or the dynamic ones too.
function graph(dir, entry, { dynamic }) {
  const seen = new Set();
  const walk = (file) => {
    if (seen.has(file)) return;
    seen.add(file);
    const { statics, dynamics } = importsOf(readFileSync(path.join(dir, file), 'utf8'));
    for (const spec of dynamic ? [...statics, ...dynamics] : statics) {
      walk(path.posix.normalize(path.posix.join(path.posix.dirname(file), spec)));
    }
  };
  walk(entry);
  return [...seen];
}

const bytes = (dir, files) => files.reduce((sum, f) => sum + statSync(path.join(dir, f)).size, 0);
// three.js's core marks the window it runs in; no other code of the page names this.
const hasThree = (dir, files) => files.some((f) => readFileSync(path.join(dir, f), 'utf8').includes('__THREE__'));

test('module addresses found in built code', () => {
  const { statics, dynamics } = importsOf(
    'import{a as b}from"./chunks/x-1.js";import"./y.js";import * as z from \'../z.js\';' +
      'const q=()=>import("./chunks/view-2.js");const s="import nothing";import(`x`);',
  );
  assert.deepEqual(statics, ['./chunks/x-1.js', './y.js', '../z.js']);
  assert.deepEqual(dynamics, ['./chunks/view-2.js']);
});

test('the first load carries no three.js and stays under 150 KB; the 3D view and the worker carry it', async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'tavu-bundle-'));
  try {
    await writeScripts(dir);
    const first = graph(dir, 'app.js', { dynamic: false });
    const firstBytes = bytes(dir, first);
    assert.equal(hasThree(dir, first), false, `three.js in the first load: ${first.join(', ')}`);
    assert.ok(firstBytes < 150 * 1024, `the first load's scripts are ${firstBytes} bytes: ${first.join(', ')}`);
    const all = graph(dir, 'app.js', { dynamic: true });
    assert.ok(all.length > first.length, 'the page loads more modules when it needs them');
    assert.equal(hasThree(dir, all), true, 'the 3D view and the fallback drawing reach three.js');
    assert.equal(hasThree(dir, graph(dir, 'preview-worker.js', { dynamic: false })), true, 'the worker draws');
    // Every file written is reached from one of the two entries: nothing stale or stray.
    const written = readdirSync(dir, { recursive: true }).filter((f) => f.endsWith('.js')).map((f) => f.split(path.sep).join('/'));
    const reached = new Set([...all, ...graph(dir, 'preview-worker.js', { dynamic: true })]);
    assert.deepEqual(written.filter((f) => !reached.has(f)), []);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
