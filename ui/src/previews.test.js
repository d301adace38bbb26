import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bindItemPreviews, lazyItemView, pictureInto, PREVIEW_FAILED_ALT, showPicture } from './previews.js';

// A stand-in image: `decode()` settles when the test says so.
function fakeImg(id) {
  const attrs = id ? { 'data-preview': id } : {};
  const classes = new Set();
  const img = {
    isConnected: true,
    alt: '',
    dataset: {},
    decodes: [],
    classList: {
      add: (...c) => c.forEach((x) => classes.add(x)),
      remove: (...c) => c.forEach((x) => classes.delete(x)),
      has: (c) => classes.has(c),
    },
    get src() { return attrs.src; },
    set src(v) { attrs.src = v; },
    getAttribute: (n) => attrs[n] ?? null,
    setAttribute: (n, v) => { attrs[n] = v; },
    removeAttribute: (n) => { delete attrs[n]; },
    decode: () => new Promise((resolve, reject) => img.decodes.push({ resolve, reject })),
  };
  return img;
}
const tick = () => new Promise((r) => setImmediate(r));
const quietly = async (fn) => {
  const saved = console.error;
  const lines = [];
  console.error = (...a) => lines.push(a);
  try {
    await fn();
  } finally {
    console.error = saved;
  }
  return lines;
};

test('a picture is shown only once decoded; a picture replaced meanwhile is not marked', async () => {
  const img = fakeImg('pick.axe');
  const first = showPicture(img, 'data:a');
  assert.equal(img.classList.has('ready'), false, 'not before it is decoded');
  showPicture(img, 'data:b');
  img.decodes[0].resolve();
  await first;
  assert.equal(img.classList.has('ready'), false, 'the first picture is no longer the image\'s');
  img.decodes[1].resolve();
  await tick();
  assert.equal(img.classList.has('ready'), true);
  const bad = fakeImg('x');
  const p = showPicture(bad, 'data:broken');
  bad.decodes[0].reject(new Error('bad image'));
  await p;
  assert.deepEqual([bad.classList.has('ready'), bad.classList.has('failed')], [false, true]);
});

test('binding: pictures as they arrive, failures mark only their image, images gone from the page untouched', async () => {
  const imgs = ['pick.axe', 'skin.cop', 'glider.sunset'].map(fakeImg);
  const root = { querySelectorAll: () => imgs };
  const waits = {};
  const load = (id) => new Promise((resolve, reject) => { waits[id] = { resolve, reject }; });
  load.cached = (id) => (id === 'glider.sunset' ? 'data:sunset' : undefined);
  bindItemPreviews(root, load);
  assert.deepEqual(Object.keys(waits), ['pick.axe', 'skin.cop'], 'a picture at hand is not asked for');
  assert.equal(imgs[2].src, 'data:sunset');
  imgs[0].isConnected = false;
  waits['pick.axe'].resolve('data:axe');
  const lines = await quietly(async () => {
    waits['skin.cop'].reject(new Error('Model download failed'));
    await tick();
  });
  assert.equal(imgs[0].src, undefined, 'left the page meanwhile');
  assert.equal(imgs[1].alt, PREVIEW_FAILED_ALT);
  assert.equal(imgs[1].classList.has('failed'), true);
  assert.equal(lines.length, 1);
  assert.equal(lines[0][0], 'Item preview');
});

test('lazy binding asks for a picture only when its image comes into sight', async () => {
  const saved = globalThis.IntersectionObserver;
  const observers = [];
  globalThis.IntersectionObserver = class {
    constructor(fn, opts) { this.fn = fn; this.opts = opts; this.watched = new Set(); observers.push(this); }
    observe(el) { this.watched.add(el); }
    unobserve(el) { this.watched.delete(el); }
  };
  try {
    const imgs = ['pick.axe', 'skin.cop', 'skin.kid'].map(fakeImg);
    const asked = [];
    const load = (id) => { asked.push(id); return new Promise(() => {}); };
    const scroller = { scrolls: true };
    bindItemPreviews({ querySelectorAll: () => imgs }, load, { lazy: scroller });
    assert.deepEqual(asked, []);
    const [o] = observers;
    assert.deepEqual(o.opts, { root: scroller, rootMargin: '400px 0px' }, 'the margin around the scrolling element');
    assert.equal(o.watched.size, 3);
    o.fn([{ target: imgs[1], isIntersecting: true }, { target: imgs[2], isIntersecting: false }]);
    assert.deepEqual(asked, ['skin.cop']);
    assert.deepEqual(imgs.map((i) => i.getAttribute('data-asked') !== null), [false, true, false]);
    assert.equal(o.watched.has(imgs[1]), false, 'asked once');
  } finally {
    globalThis.IntersectionObserver = saved;
  }
});

test('a dialog\'s picture: the latest item wins', async () => {
  const img = fakeImg();
  const waits = {};
  const load = (id) => new Promise((resolve) => { waits[id] = resolve; });
  pictureInto(img, 'skin.cop', load);
  pictureInto(img, 'pick.axe', load);
  waits['skin.cop']('data:cop');
  await tick();
  assert.equal(img.src, undefined, 'the cop arrived after the dialog moved on');
  waits['pick.axe']('data:axe');
  await tick();
  assert.equal(img.src, 'data:axe');
});

test('the lazily loaded 3D view: loaded once, a hide before it came keeps it away', async () => {
  const shown = [];
  let loads = 0;
  let release;
  const gate = new Promise((r) => { release = r; });
  const mod = {
    showItem: async (host, id) => { shown.push(id); return true; },
    hideItem: () => shown.push('hidden'),
  };
  const view = lazyItemView(async () => { loads++; await gate; return mod; });
  const first = view.show('host', 'skin.cop');
  view.hide();
  release();
  assert.equal(await first, false);
  assert.deepEqual(shown, [], 'hidden before the module came: nothing shown');
  assert.equal(await view.show('host', 'pick.axe'), true);
  view.hide();
  assert.deepEqual(shown, ['pick.axe', 'hidden']);
  assert.equal(loads, 2, 'the module loader is asked each time (the browser keeps the module)');
});
