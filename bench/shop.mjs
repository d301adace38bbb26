// The page's first load, the shop's first visit and the 3D view, in Chromium (SwiftShader WebGL, as
// the browser tests run it) against the reference game service, for one or more launcher builds
// given on the command line (for example the build before a change and after it). Contenders
// alternate over the rounds; each round is a fresh browser context (empty cache) on a launcher of its
// own; medians are reported.
//
// Per launcher:
//   pageJsKB      JavaScript the page's own thread runs at load (its module scripts and their static
//                 imports; the picture worker's scripts not counted), and whether three.js ran on the
//                 page by then
//   fcpMs         first contentful paint of the first load
//   cardsMs       from the click on the shop to the first frame with the day's cards
//   picturesMs    from the click on the shop to the last card picture shown
//   view3dMs      from the click on "קנה" to the 3D view's first frame (a skin: its model loaded too)
//
//   flock /tmp/tavu-8787.lock node bench/shop.mjs [rounds] [launcher ...]
//   (default: 5 rounds, build/linux/src/tavu-launcher; needs build/linux's service and testgame)

import path from 'node:path';
import { Harness, LAUNCHER_EXE, apiOk, devToken, firstLoadScripts, waitFor, writeRelease } from '../e2e/harness.mjs';

const rounds = Number(process.argv[2] ?? 5);
const exes = process.argv.slice(3).length ? process.argv.slice(3) : [LAUNCHER_EXE];
const DAY = {
  featured: ['skin.hipster', 'glider.sunset'],
  daily: ['skin.cop', 'pick.axe', 'skin.boss', 'glider.check', 'skin.kid.gold', 'pick.neon'],
};

const median = (xs) => {
  const v = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return null;
  const m = v.length >> 1;
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};

// A launcher of the given build on a fresh data folder (the harness starts only its own build).
async function startLauncher(h, exe, n) {
  const dataDir = path.join(h.dir, `bench-${n}`);
  const child = h.spawnTracked(exe, [], h.env({ VLX_DATA_DIR: dataDir, VLX_NO_BROWSER: '1' }));
  child.stderr.resume();
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      out += d;
      const m = /launcher on (http:\/\/127\.0\.0\.1:\d+\/)/.exec(out);
      if (m) resolve(m[1]);
    });
    child.once('exit', (code) => reject(new Error(`${exe} ended (${code}): ${out}`)));
  });
  return { child, url };
}

async function measure(h, exe, n, token) {
  const launcher = await startLauncher(h, exe, n);
  const context = await h.browser.newContext({ viewport: { width: 1280, height: 860 }, locale: 'he-IL' });
  await context.addInitScript((t) => {
    localStorage.setItem('vlx_token', t);
    // The first frame after a change to the page: when it was drawn.
    window.__frameAfter = (test) => new Promise((resolve) => {
      const look = () => (test() ? requestAnimationFrame(() => resolve(performance.now())) : requestAnimationFrame(look));
      look();
    });
  }, token);
  const page = await context.newPage();
  await page.goto(launcher.url);
  await page.waitForFunction(() => document.getElementById('cfState').textContent === 'שרת: מחובר'
    && !document.getElementById('userBox').hidden, null, { timeout: 30000 });
  const scripts = await firstLoadScripts(page);
  const first = await page.evaluate(() => ({
    three: window.__THREE__ ?? null,
    fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
  }));

  // The shop's first visit.
  const shopTimes = page.evaluate(async () => {
    const t0 = await new Promise((resolve) => {
      document.querySelector('nav button[data-p="shop"]').addEventListener('click', () => resolve(performance.now()), { once: true });
    });
    const cards = await window.__frameAfter(() => document.querySelectorAll('#daily .item').length > 0);
    const pictures = await window.__frameAfter(() => {
      const imgs = [...document.querySelectorAll('.sgrid img.model-preview')];
      return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0 && getComputedStyle(i).visibility === 'visible');
    });
    return { cardsMs: cards - t0, picturesMs: pictures - t0 };
  });
  await page.click('nav button[data-p="shop"]');
  const shop = await shopTimes;

  // The 3D view of a skin, where the build has one.
  let view3dMs = NaN;
  const hasView = await page.evaluate(() => !!document.getElementById('buyView'));
  if (hasView) {
    const viewTime = page.evaluate(async () => {
      const btn = document.querySelector('#daily .item:has(img[data-preview="skin.boss"]) button[data-buy]');
      const t0 = await new Promise((resolve) => btn.addEventListener('click', () => resolve(performance.now()), { once: true }));
      const t1 = await window.__frameAfter(() => Number(document.querySelector('#buyView canvas')?.dataset.frames ?? 0) > 0);
      return t1 - t0;
    });
    await page.click('#daily .item:has(img[data-preview="skin.boss"]) button[data-buy]');
    view3dMs = await viewTime;
  }
  await context.close();
  launcher.child.kill('SIGTERM');
  await waitFor(() => launcher.child.exitCode !== null || launcher.child.signalCode !== null, 'the launcher to end', 5000)
    .catch(() => launcher.child.kill('SIGKILL'));
  return { pageJsKB: scripts.reduce((n, [, b]) => n + b, 0) / 1024, three: first.three, fcpMs: first.fcp, ...shop, view3dMs };
}

const h = new Harness('bench-shop');
try {
  h.init();
  const release = writeRelease(path.join(h.dir, 'release'), { 'web/index.html': '<!doctype html><title>TAVU</title>' });
  await h.startService({ demo: release });
  const admin = await devToken('admin');
  await apiOk('POST', '/api/admin/shop', { token: admin, body: DAY });
  await h.launchBrowser();
  const results = exes.map(() => []);
  let n = 0;
  for (let r = 0; r < rounds; r++) {
    for (let i = 0; i < exes.length; i++) results[i].push(await measure(h, exes[i], n++, admin));
  }
  for (let i = 0; i < exes.length; i++) {
    const rs = results[i];
    const pick = (k) => median(rs.map((x) => x[k]));
    const round = (x) => (x === null ? null : Math.round(x * 10) / 10);
    console.log(JSON.stringify({
      launcher: exes[i],
      rounds: rs.length,
      pageJsKB: round(pick('pageJsKB')),
      threeOnPageAtFirstLoad: rs.some((x) => x.three !== null),
      fcpMs: round(pick('fcpMs')),
      cardsMs: round(pick('cardsMs')),
      picturesMs: round(pick('picturesMs')),
      view3dMs: round(pick('view3dMs')),
    }));
  }
} finally {
  await h.close();
}
