import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createToast, makeShapes, shapeAt, TOAST_MS } from './shell.js';

test('toast: the newest message replaces the text and stays 2.6 s from its own start', () => {
  let clock = 0;
  const pending = new Map();
  let nextId = 1;
  const setTimeoutFn = (fn, ms) => {
    pending.set(nextId, { fn, at: clock + ms });
    return nextId++;
  };
  const clearTimeoutFn = (id) => pending.delete(id);
  const advance = (ms) => {
    clock += ms;
    for (const [id, t] of [...pending]) {
      if (t.at <= clock) {
        pending.delete(id);
        t.fn();
      }
    }
  };
  const el = { textContent: '', className: '' };
  const toast = createToast(el, { setTimeoutFn, clearTimeoutFn });

  toast('ראשון');
  assert.deepEqual([el.textContent, el.className], ['ראשון', 'on']);
  advance(1000);
  toast('<שני>', true);
  assert.deepEqual([el.textContent, el.className], ['<שני>', 'on bad']);
  advance(TOAST_MS - 1);
  assert.equal(el.className, 'on bad', 'the first toast\'s timer no longer hides it');
  advance(1);
  assert.equal(el.className, '');
  assert.equal(TOAST_MS, 2600);
});

test('hero shapes: value ranges, rising and turning', () => {
  const values = [0, 0.5, 0.999999];
  let i = 0;
  const shapes = makeShapes(() => values[i++ % values.length]);
  assert.equal(shapes.length, 20);
  for (const s of shapes) {
    assert.ok(s.s >= 30 && s.s < 100 && s.v >= 0.02 && s.v < 0.07 && [0, 1, 2].includes(s.k));
  }
  const shape = { x: 0.5, y: 0.1, s: 50, a: 1, v: 0.05, k: 0 };
  const at0 = shapeAt(shape, 0);
  assert.ok(Math.abs(at0.place - 0.1) < 1e-12);
  assert.equal(at0.angle, 1);
  // rises a tenth of v per second: 0.005 of the height; turns 2.5·v rad per second
  const at10 = shapeAt(shape, 10_000);
  assert.ok(Math.abs(at10.place - 0.05) < 1e-12);
  assert.ok(Math.abs(at10.angle - 2.25) < 1e-12);
  // re-enters at the bottom after leaving the top
  const at30 = shapeAt(shape, 30_000);
  assert.ok(Math.abs(at30.place - 0.95) < 1e-12);
});
