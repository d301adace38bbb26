import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clampTurn, KEY_STEP, PITCH_LIMIT, turnByDrag, turnByKey, viewDistance, viewLabel } from './item-view.js';

const near = (a, b) => Math.abs(a - b) < 1e-9;

test('arrow keys turn the item by 15°, up and down within the tilt limit; other keys are left alone', () => {
  const start = { yaw: 0, pitch: 0 };
  const cases = [
    ['ArrowRight', KEY_STEP, 0],
    ['ArrowLeft', 2 * Math.PI - KEY_STEP, 0],
    ['ArrowUp', 0, -KEY_STEP],
    ['ArrowDown', 0, KEY_STEP],
  ];
  for (const [key, yaw, pitch] of cases) {
    const t = turnByKey(start, key);
    assert.ok(near(t.yaw, yaw) && near(t.pitch, pitch), `${key}: ${JSON.stringify(t)}`);
  }
  assert.deepEqual(turnByKey({ yaw: 1, pitch: 0.3 }, 'Home'), { yaw: 0, pitch: 0 });
  for (const key of ['Enter', 'Tab', 'Escape', 'a']) assert.equal(turnByKey(start, key), null, key);
  let t = start;
  for (let i = 0; i < 10; i++) t = turnByKey(t, 'ArrowDown');
  assert.equal(t.pitch, PITCH_LIMIT);
  for (let i = 0; i < 24; i++) t = turnByKey(t, 'ArrowRight');
  assert.ok(near(t.yaw, 0) || near(t.yaw, 2 * Math.PI), 'a full turn comes back');
});

test('dragging across turns the item, up and down tilts it within the limit', () => {
  const t = turnByDrag({ yaw: 0, pitch: 0 }, 100, -20);
  assert.ok(t.yaw > 1 && t.yaw < 1.5, `yaw ${t.yaw}`);
  assert.ok(t.pitch < 0);
  assert.equal(turnByDrag({ yaw: 0, pitch: 0 }, 0, 10000).pitch, PITCH_LIMIT);
  assert.ok(near(clampTurn({ yaw: -Math.PI, pitch: 0 }).yaw, Math.PI));
});

test('the camera keeps the whole item in view however it is turned', () => {
  for (const aspect of [0.5, 1, 2]) {
    const d = viewDistance(1, 30, aspect);
    const halfV = (15 * Math.PI) / 180;
    const halfH = Math.atan(Math.tan(halfV) * aspect);
    // The sphere's outline seen from distance d spans asin(r/d) on each side.
    assert.ok(Math.asin(1 / d) < Math.min(halfV, halfH), `aspect ${aspect}`);
    assert.ok(Math.asin(1 / d) > Math.min(halfV, halfH) * 0.8, `aspect ${aspect}: not needlessly small`);
  }
});

test('the view is named for what it shows and how to turn it', () => {
  assert.equal(viewLabel('pick.axe'), 'גרזן יער בתלת־ממד: גרור או השתמש בחיצים כדי לסובב');
});
