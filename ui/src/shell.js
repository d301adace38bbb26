// The page shell: element lookup, the page switch, the toast and the hero
// animation behind the home page's title.

export const $ = (sel, root = document) => root.querySelector(sel);
export const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));

// Page switch. `navButtons` carry their page key in data-p; `sections` maps a
// key to its section; `titles` a key to the header title; `onShow(key)` does
// the page's extra work. Switching to the page already shown runs it all again.
export function createPages({ navButtons, sections, titleEl, titles, onShow }) {
  const pages = {
    current: 'home',
    show(key) {
      pages.current = key;
      for (const b of navButtons) {
        b.classList.toggle('on', b.dataset.p === key);
        if (b.dataset.p === key) b.setAttribute('aria-current', 'page');
        else b.removeAttribute('aria-current');
      }
      for (const [k, section] of Object.entries(sections)) section.hidden = k !== key;
      titleEl.textContent = titles[key];
      onShow(key);
    },
  };
  for (const b of navButtons) b.addEventListener('click', () => pages.show(b.dataset.p));
  return pages;
}

export const TOAST_MS = 2600;

// Toast helper: the newest message replaces the shown one at once and stays
// 2.6 s from its own start.
export function createToast(el, { setTimeoutFn = setTimeout, clearTimeoutFn = clearTimeout } = {}) {
  let timer = null;
  return function toast(text, bad = false) {
    el.textContent = text;
    el.className = bad ? 'on bad' : 'on';
    if (timer !== null) clearTimeoutFn(timer);
    timer = setTimeoutFn(() => {
      el.className = '';
      timer = null;
    }, TOAST_MS);
  };
}

// Hero animation: 20 slowly rising, turning outline shapes.
const SHAPE_COUNT = 20;
const KINDS = [
  { stroke: '#9fdcff', fill: '#3fa9ff22' },
  { stroke: '#ffc933', fill: '#ffc93322' },
  { stroke: '#ffffff', fill: '#ffffff14' },
];

export function makeShapes(random = Math.random) {
  return Array.from({ length: SHAPE_COUNT }, () => ({
    x: random(),
    y: random(),
    s: 30 + 70 * random(),
    a: 6 * random(),
    v: 0.02 + 0.05 * random(),
    k: Math.floor(3 * random()),
  }));
}

// Where a shape stands at time t (ms): vertical place in [0, 1) and angle.
export function shapeAt(shape, t) {
  const place = (((shape.y - (t / 1000) * shape.v * 0.1) % 1) + 1) % 1;
  return { place, angle: shape.a + (t / 4000) * shape.v * 10 };
}

function tracePath(ctx, kind, f) {
  ctx.beginPath();
  if (kind === 0) {
    ctx.rect(-f / 2, -f / 2, f, f);
  } else if (kind === 1) {
    ctx.moveTo(-f / 2, f / 2);
    ctx.lineTo(f / 2, -f / 2);
    ctx.lineTo(f / 2, f / 2);
  } else {
    ctx.moveTo(-f / 2, f / 3);
    ctx.lineTo(0, -f / 3);
    ctx.lineTo(f / 2, f / 3);
  }
  ctx.closePath();
}

// How long the shapes move each time the home page comes into view; then they rest on their last
// frame, and the page costs nothing while idle.
export const HERO_PLAY_MS = 8_000;

// Whether the shapes move now: on the home page, in a visible window, with motion allowed, and for
// HERO_PLAY_MS after they last began.
export function heroMoving({ page, visible, reduced, sinceStart }) {
  return page === 'home' && visible && !reduced && sinceStart < HERO_PLAY_MS;
}

// Draws the shapes at the display's frame rate while they move (see heroMoving); otherwise draws one
// frame only when the canvas changes size. `wake()` starts a new play (the home page shown again, the
// window visible again).
export function startHero(canvas, { currentPage, win = window, doc = win.document }) {
  const shapes = makeShapes();
  const reduced = win.matchMedia('(prefers-reduced-motion: reduce)').matches;
  const ctx = canvas.getContext('2d');
  let seenW = -1;
  let seenH = -1;
  let startedAt = win.performance.now();
  let shownAt = 0; // animation time of the last frame drawn
  let pending = false;

  function draw(t) {
    const dpr = win.devicePixelRatio || 1;
    const w = canvas.clientWidth;
    const h = canvas.clientHeight;
    if (w !== seenW || h !== seenH) {
      seenW = w;
      seenH = h;
      canvas.width = Math.round(w * dpr);
      canvas.height = Math.round(h * dpr);
    }
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.globalAlpha = 0.18;
    ctx.lineWidth = 2 * dpr;
    for (const shape of shapes) {
      const { place, angle } = shapeAt(shape, t);
      const kind = KINDS[shape.k];
      ctx.setTransform(1, 0, 0, 1, shape.x * canvas.width, place * canvas.height);
      ctx.rotate(angle);
      tracePath(ctx, shape.k, shape.s * dpr);
      ctx.fillStyle = kind.fill;
      ctx.fill();
      ctx.strokeStyle = kind.stroke;
      ctx.stroke();
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
  }

  const moving = (now) =>
    heroMoving({ page: currentPage(), visible: doc.visibilityState !== 'hidden', reduced, sinceStart: now - startedAt });

  function frame(now) {
    pending = false;
    if (moving(now)) {
      shownAt = now;
      draw(now);
      pending = true;
      win.requestAnimationFrame(frame);
    } else {
      draw(reduced ? 0 : shownAt);
    }
  }

  const hero = {
    wake() {
      startedAt = win.performance.now();
      if (!pending) {
        pending = true;
        win.requestAnimationFrame(frame);
      }
    },
  };
  // A resting hero is drawn again only when its size changes.
  if (typeof win.ResizeObserver === 'function') {
    new win.ResizeObserver(() => {
      if (!pending && (canvas.clientWidth !== seenW || canvas.clientHeight !== seenH)) draw(reduced ? 0 : shownAt);
    }).observe(canvas);
  }
  doc.addEventListener?.('visibilitychange', () => {
    if (doc.visibilityState !== 'hidden') hero.wake();
  });
  pending = true;
  win.requestAnimationFrame(frame);
  return hero;
}
