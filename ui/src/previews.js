// Item pictures on the page: the images with a `data-preview` item id are filled as their pictures
// arrive, each over a skeleton that shows until its picture is decoded, and the loader that has the
// pictures drawn in a worker. This module holds no three.js: only where no worker can draw is the
// page's own drawing (thumbnails.js) loaded, on the first picture asked for.

export const PREVIEW_FAILED_ALT = 'תצוגת הפריט לא נטענה';

/** The item's picture drawn on the page's own thread; the drawing code is loaded on first use. */
export function pageDrawing(id) {
  return import('./thumbnails.js').then((m) => m.loadItemPreview(id));
}

/**
 * A loader that draws in a worker: `workerUrl` is the worker script. It falls back to `fallback` (the
 * page's own drawing) when the browser has no module workers or OffscreenCanvas, when the worker
 * cannot start, or when it cannot make a WebGL renderer; an item that fails in the worker for its own
 * reasons (a missing model) fails as it would on the page. The loader's `cached(id)` gives a picture
 * that has arrived, or undefined.
 */
export function workerPreviewLoader(workerUrl, fallback = pageDrawing) {
  if (typeof Worker === 'undefined' || typeof OffscreenCanvas === 'undefined') return fallback;
  let worker;
  try {
    worker = new Worker(workerUrl, { type: 'module' });
  } catch {
    return fallback;
  }
  let broken = false;
  const waiting = new Map(); // item id -> { promise, resolve, reject }
  const done = new Map();

  function giveUp() {
    broken = true;
    worker.terminate();
    for (const [id, w] of waiting) fallback(id).then(w.resolve, w.reject);
    waiting.clear();
  }
  worker.addEventListener('message', (ev) => {
    const { id, url, error, fatal } = ev.data ?? {};
    if (fatal) {
      giveUp();
      return;
    }
    const w = waiting.get(id);
    if (!w) return;
    waiting.delete(id);
    if (url) {
      done.set(id, url);
      w.resolve(url);
    } else {
      w.reject(new Error(error || 'preview failed'));
    }
  });
  worker.addEventListener('error', (ev) => {
    ev.preventDefault?.();
    giveUp();
  });

  function load(id) {
    const url = done.get(id);
    if (url) return Promise.resolve(url);
    if (broken) return fallback(id);
    let w = waiting.get(id);
    if (!w) {
      w = {};
      w.promise = new Promise((resolve, reject) => Object.assign(w, { resolve, reject }));
      waiting.set(id, w);
      worker.postMessage({ id });
    }
    return w.promise;
  }
  load.cached = (id) => done.get(id);
  return load;
}

/**
 * Puts a picture into an image and marks it `ready` once it is decoded, so that neither an empty
 * image nor a half-decoded one is ever seen; the style sheet shows the image only when it is ready
 * and a skeleton before. A picture that cannot be decoded marks the image `failed`.
 */
export function showPicture(el, url) {
  el.classList.remove('ready', 'failed');
  el.src = url;
  const settle = (ok) => {
    if (el.getAttribute('src') !== url) return; // another picture came meanwhile
    el.classList.add(ok ? 'ready' : 'failed');
  };
  const decoding = typeof el.decode === 'function' ? el.decode() : Promise.resolve();
  return decoding.then(() => settle(true), () => settle(false));
}

/** Marks an image whose picture could not be made: its skeleton stops and shows the empty frame. */
export function pictureFailed(el, id, err) {
  console.error('Item preview', id, err);
  el.alt = PREVIEW_FAILED_ALT;
  el.removeAttribute('src');
  el.classList.remove('ready');
  el.classList.add('failed');
}

/**
 * Puts the picture of item `id` into the image `el` (a dialog's picture), with the skeleton until it
 * is in. A picture that arrives after the image was given another item is dropped.
 */
export function pictureInto(el, id, load) {
  el.dataset.item = id;
  el.classList.remove('ready', 'failed');
  el.removeAttribute('src');
  const done = load.cached?.(id);
  if (done) return showPicture(el, done);
  return load(id).then(
    (url) => (el.dataset.item === id ? showPicture(el, url) : undefined),
    (err) => {
      if (el.dataset.item === id) pictureFailed(el, id, err);
    },
  );
}

/**
 * The 3D view, loaded with three.js when it is first shown: `show(host, id)` resolves true once the
 * item is drawn in `host` (false when `hide` or another `show` came first); `hide()` takes it away.
 */
export function lazyItemView(loadModule = () => import('./item-view.js')) {
  let mod = null;
  let turn = 0;
  return {
    async show(host, id) {
      const mine = ++turn;
      const m = await loadModule();
      mod = m;
      if (mine !== turn) return false;
      return (await m.showItem(host, id)) && mine === turn;
    },
    hide() {
      turn += 1;
      mod?.hideItem();
    },
  };
}

/**
 * Fills every image under `root` with a `data-preview` item id with that item's picture from `load`,
 * as pictures arrive; a picture already at hand (`load.cached`, or `cached`) is set at once. An image
 * that left the document meanwhile is not touched; a failure marks only its image. With `lazy` (true,
 * or the element that scrolls the images), an image asks for its picture only when it comes within
 * 400 px of the visible part (long lists).
 */
export function bindItemPreviews(root, load, { lazy = false, cached = load.cached } = {}) {
  const request = (el) => {
    const id = el.getAttribute('data-preview');
    el.setAttribute('data-asked', ''); // marks the images whose pictures were asked for
    const done = cached?.(id);
    if (done) {
      showPicture(el, done);
      return;
    }
    load(id).then(
      (url) => {
        if (el.isConnected) showPicture(el, url);
      },
      (err) => pictureFailed(el, id, err),
    );
  };
  const images = [...root.querySelectorAll('[data-preview]')];
  if (!lazy || typeof IntersectionObserver === 'undefined') {
    images.forEach(request);
    return;
  }
  const watcher = new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        watcher.unobserve(e.target);
        request(e.target);
      }
    },
    // The margin counts only on the root's own box: the scrolling element, where there is one.
    { root: typeof lazy === 'object' ? lazy : null, rootMargin: '400px 0px' },
  );
  for (const el of images) {
    const done = cached?.(el.getAttribute('data-preview'));
    if (done) showPicture(el, done);
    else watcher.observe(el);
  }
}
