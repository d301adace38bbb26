import test from 'node:test';
import assert from 'node:assert/strict';
import { Box3, Vector3 } from 'three';
import { encodePixels, frameBox, previewCharacters, srgbTable } from './thumbnails.js';

test('linear to sRGB table', () => {
  const lut = srgbTable();
  assert.equal(lut.length, 256);
  const cases = [[0, 0], [1, 13], [2, 22], [64, 137], [128, 188], [192, 225], [254, 255], [255, 255]];
  for (const [i, v] of cases) assert.equal(lut[i], v, `entry ${i}`);
  for (let i = 1; i < 256; i++) assert.ok(lut[i] >= lut[i - 1], 'monotonic');
});

test('read-back rows are flipped and colour bytes mapped, alpha kept', () => {
  const lut = srgbTable();
  const size = 2;
  // Bottom row first, as a render target reads back.
  const src = new Uint8Array([
    128, 0, 64, 255, 1, 2, 3, 0, // bottom row
    255, 255, 255, 128, 0, 0, 0, 7, // top row
  ]);
  const out = encodePixels(src, size, lut, new Uint8ClampedArray(16));
  assert.deepEqual([...out], [
    255, 255, 255, 128, 0, 0, 0, 7,
    188, 0, 137, 255, 13, 22, 28, 0,
  ]);
});

test('framing distance and camera placement', () => {
  const box = new Box3(new Vector3(-0.5, 0, -0.25), new Vector3(0.5, 2, 0.25));
  const f = frameBox(box);
  const d = (2 / (2 * Math.tan((15 * Math.PI) / 180))) * 1.2;
  assert.ok(Math.abs(d / 2 - 2.2392) < 1e-4, 'about 2.2392 times the largest dimension');
  assert.deepEqual(f.center.toArray(), [0, 1, 0]);
  assert.ok(f.position.distanceTo(new Vector3(0, 1, d + 0.25)) < 1e-12);
  assert.equal(f.far, 40);
  const big = frameBox(new Box3(new Vector3(0, 0, 0), new Vector3(10, 1, 1)));
  assert.ok(Math.abs(big.far - 4 * (10 / (2 * Math.tan((15 * Math.PI) / 180))) * 1.2) < 1e-9, 'far grows with large items');
});

test('models a preview waits for', () => {
  const cases = [
    ['skin.kid', ['kid']], ['skin.kid.gold', ['kid']], ['skin.oxu', ['oxu']],
    ['pick.axe', []], ['glider.galaxy', []],
    // Ids the catalog lacks: a "skin." id fetches its named model, and the default skin is drawn instead.
    ['skin.nobody', ['nobody', 'oxu']], ['skin.kid.plaid', ['kid', 'oxu']], ['skin.', ['oxu']],
    ['pick.nope', ['oxu']], ['', ['oxu']],
  ];
  for (const [id, models] of cases) assert.deepEqual(previewCharacters(id), models, id);
});

test('a skin is posed 0.3 s into its idle clip, or left in its rest pose without one', async () => {
  const { GLTFLoader } = await import('three/examples/jsm/loaders/GLTFLoader.js');
  const { buildModelGlb } = await import('../models/generate.mjs');
  const { ThumbnailRenderer } = await import('./thumbnails.js');
  const glb = await buildModelGlb('kid');
  const parse = () => new GLTFLoader().parseAsync(glb.buffer.slice(glb.byteOffset, glb.byteOffset + glb.byteLength), '');
  const withIdle = await parse();
  const withoutIdle = await parse();
  withoutIdle.animations = withoutIdle.animations.filter((clip) => clip.name !== 'idle');

  const headTurn = (model) => {
    const obj = new ThumbnailRenderer(null, new Map([['kid', model]])).itemObject('skin.kid.candy');
    assert.ok(Math.abs(obj.rotation.y - 0.35) < 1e-12, 'turned 0.35 rad about y');
    return obj.getObjectByName('head').quaternion;
  };
  const clip = withIdle.animations.find((c) => c.name === 'idle');
  const track = clip.tracks.find((t) => t.name === 'head.quaternion');
  const posed = headTurn(withIdle);
  // Keys every 0.2 s: 0.3 s lies halfway between the second and third key.
  const key = (i) => track.values.slice(i * 4, i * 4 + 4);
  const [a, b] = [key(1), key(2)];
  const mid = a.map((v, i) => (v + b[i]) / 2);
  const norm = Math.hypot(...mid);
  assert.ok(posed.toArray().every((v, i) => Math.abs(v - mid[i] / norm) < 1e-3), 'the pose at 0.3 s');
  assert.deepEqual(headTurn(withoutIdle).toArray(), [0, 0, 0, 1], 'rest pose');
});

test('the worker loader: pictures from the worker, per-item failures, and the page\'s own loader as fallback', async () => {
  const { workerPreviewLoader } = await import('./thumbnails.js');
  const workers = [];
  class FakeWorker {
    constructor(url, opts) {
      this.url = url;
      this.opts = opts;
      this.posted = [];
      this.listeners = {};
      workers.push(this);
    }
    addEventListener(type, fn) {
      this.listeners[type] = fn;
    }
    postMessage(msg) {
      this.posted.push(msg.id);
    }
    terminate() {
      this.terminated = true;
    }
    answer(data) {
      this.listeners.message({ data });
    }
  }
  const saved = { Worker: globalThis.Worker, OffscreenCanvas: globalThis.OffscreenCanvas };
  globalThis.Worker = FakeWorker;
  globalThis.OffscreenCanvas = class {};
  const fellBack = [];
  const fallback = async (id) => {
    fellBack.push(id);
    return `page:${id}`;
  };
  try {
    const load = workerPreviewLoader('./preview-worker.js', fallback);
    const [w] = workers;
    assert.deepEqual([w.url, w.opts], ['./preview-worker.js', { type: 'module' }]);
    const a = load('pick.axe');
    assert.equal(load('pick.axe'), a, 'one request per item');
    const b = load('skin.cop');
    assert.deepEqual(w.posted, ['pick.axe', 'skin.cop']);
    w.answer({ id: 'pick.axe', url: 'data:image/png;base64,AA' });
    w.answer({ id: 'skin.cop', error: 'Model download failed' });
    assert.equal(await a, 'data:image/png;base64,AA');
    await assert.rejects(b, { message: 'Model download failed' });
    assert.equal(await load('pick.axe'), 'data:image/png;base64,AA', 'kept');

    // No renderer in the worker: what waits, and everything after, is drawn on the page.
    const c = load('glider.storm');
    w.answer({ fatal: true });
    assert.equal(await c, 'page:glider.storm');
    assert.equal(await load('pick.ice'), 'page:pick.ice');
    assert.equal(w.terminated, true);
    assert.deepEqual(fellBack, ['glider.storm', 'pick.ice']);

    // Without OffscreenCanvas there is no worker at all.
    delete globalThis.OffscreenCanvas;
    assert.equal(workerPreviewLoader('./preview-worker.js', fallback), fallback);
  } finally {
    globalThis.Worker = saved.Worker;
    globalThis.OffscreenCanvas = saved.OffscreenCanvas;
    if (saved.OffscreenCanvas === undefined) delete globalThis.OffscreenCanvas;
  }
});
