// What a player sees, in Chromium against the real launcher and the reference game service: progress
// that never goes down through a pause, a service outage and a killed launcher, with the time left; a
// download that carries on by itself; a launcher that stops answering; the play bar's shape from 800 to
// 1920 px; the game-running state; the failure kinds in Hebrew.
//
//   flock /tmp/tavu-8787.lock node --test e2e/player.test.mjs   (needs build/linux: launcher, service, testgame)

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  Harness, LAUNCHER_EXE, SERVICE_EXE, SERVER_KEY, apiOk, isShown, listFiles, noise, signInThroughBrowser, sleep,
  textOf, waitFor, waitText, writeRelease,
} from './harness.mjs';

const h = new Harness('player');
let launcher;
let page;
let manifest;
let releaseDir;

const LIMIT = 2_500_000; // bytes per second: the download takes several seconds

before(async () => {
  h.init();
  releaseDir = writeRelease(path.join(h.dir, 'release'), {
    'web/index.html': '<!doctype html><title>TAVU</title>',
    'data/pak0.bin': noise(24_000_000, 3),
    'data/pak1.bin': noise(4_000_000, 4),
  });
  await h.startService({ demo: releaseDir });
  manifest = await apiOk('GET', '/game/manifest.json');
  launcher = await h.startLauncher();
  await h.launchBrowser();
});

after(() => h.close());

const sizeMB = (bytes) => `${(Math.round(bytes / 100_000) / 10).toFixed(1)} MB`;

async function local(l, route, body) {
  const res = await fetch(`${l.url}${route}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, text, json: res.headers.get('content-type')?.includes('json') ? JSON.parse(text) : null };
}

// The bytes of the release on the disk: files in place with their release size, and the part files.
function bytesOnDisk(installDir) {
  let n = 0;
  for (const f of manifest.files) {
    const p = path.join(installDir, f.path);
    if (existsSync(p) && statSync(p).size === f.size) n += f.size;
  }
  const staging = path.join(installDir, '.tavu-staging');
  if (existsSync(staging)) {
    for (const name of readdirSync(staging)) if (name.endsWith('.part')) n += statSync(path.join(staging, name)).size;
  }
  return n;
}

// Samples the launcher's state at the page's poll rate while it runs; `stop()` gives the samples.
function sampleState(getLauncher) {
  const samples = [];
  let running = true;
  (async () => {
    while (running) {
      try {
        const s = (await local(getLauncher(), 'api/state')).json;
        samples.push({ ...s.progress, at: Date.now() });
      } catch {
        samples.push({ state: 'unreachable', at: Date.now() });
      }
      await sleep(400);
    }
  })();
  return { samples, stop() { running = false; return samples; } };
}

// The service ends, as in an outage; `back()` starts it again on the same data, behind the same address.
async function serviceOutage() {
  const old = h.service.child;
  old.kill('SIGKILL');
  await new Promise((r) => (old.exitCode !== null || old.signalCode ? r() : old.once('exit', r)));
  return async () => {
    const child = h.spawnTracked(
      SERVICE_EXE, ['--listen', '127.0.0.1:0', '--data', h.service.data, '--dev-signin'],
      h.env({ TAVU_SERVER_KEY: SERVER_KEY, TAVU_ADMINS: '' }),
    );
    child.stderr.resume();
    const port = await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.setEncoding('utf8');
      child.stdout.on('data', (c) => {
        out += c;
        const m = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
        if (m) resolve(Number(m[1]));
      });
      child.once('exit', (code) => reject(new Error(`service ended (${code}): ${out}`)));
    });
    h.tap.backendPort = port;
    h.service.child = child;
  };
}

// A launcher on the data folder of `l`, started again after it was killed.
async function restartLauncher(l) {
  const child = h.spawnTracked(LAUNCHER_EXE, [], h.env({ VLX_DATA_DIR: l.dataDir, VLX_NO_BROWSER: '1' }));
  child.stderr.resume();
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (c) => {
      out += c;
      const m = /launcher on http:\/\/127\.0\.0\.1:(\d+)\//.exec(out);
      if (m) resolve(Number(m[1]));
      // Headless, a sign-in prints its address instead of opening a browser.
      for (const line of c.split('\n')) {
        const signin = /^sign-in at (\S+)$/.exec(line.trim());
        if (signin) h.signins.push(signin[1]);
      }
    });
    child.once('exit', (code) => reject(new Error(`launcher ended (${code}): ${out}`)));
  });
  return { ...l, port, url: `http://127.0.0.1:${port}/`, child };
}

// Of the samples that know the download's size, "done" never goes down and "total" stays the release's.
function assertNeverDown(samples) {
  let last = 0;
  const sized = samples.filter((s) => s.total > 0 && (s.state === 'downloading' || s.state === 'paused'));
  for (const s of sized) {
    assert.equal(s.total, manifest.total, `total of ${JSON.stringify(s)}`);
    assert.ok(s.done >= last, `done went down from ${last} to ${s.done} (${s.state}, offline ${s.offline})`);
    last = s.done;
  }
  assert.ok(sized.length > 10, `${sized.length} samples`);
}

test('progress never goes down through a pause, an outage and a killed launcher, and the download carries on by itself', async () => {
  assert.equal((await local(launcher, 'api/limits', { downloadBytesPerSecond: LIMIT })).status, 200);
  page = await h.openPage(launcher);
  await waitText(page, '#stTitle', `הורדה של ${sizeMB(manifest.total)}`);
  let current = launcher;
  const sampler = sampleState(() => current);
  // What the page shows at every poll, too: the title's bytes never go down.
  const titles = [];
  const watchTitle = setInterval(async () => {
    const t = await page.locator('#stTitle').textContent().catch(() => null);
    if (t) titles.push(t);
  }, 400);
  try {
    await page.click('#mainBtn');
    await waitText(page, '#stTitle', /^מוריד \d+% · /);
    // The time left and the speed, never above the limit.
    await waitText(page, '#stSub', /MB\/s · נותר/);
    const sub = await textOf(page, '#stSub');
    const speed = Number(/^([\d.]+) MB\/s/.exec(sub)[1]);
    assert.ok(speed > 0 && speed <= LIMIT / 1e6, `speed ${speed}`);
    assert.match(sub, /נותרו כ-\d+ (דקות|שניות)|נותרה (פחות מדקה|כדקה)/);
    await h.shot(page, 'downloading-1280');

    // A pause: the title keeps the bytes on the disk.
    await waitFor(async () => (await local(current, 'api/state')).json.progress.done > 3_000_000, '3 MB', 20000);
    await page.click('#pauseBtn');
    await waitText(page, '#mainBtn', 'המשך');
    const paused = (await local(current, 'api/state')).json.progress;
    assert.equal(paused.done, bytesOnDisk(launcher.installDir), 'paused: done is the bytes on the disk');
    assert.equal(await textOf(page, '#stTitle'), `מושהה · ${sizeMB(paused.done)} מתוך ${sizeMB(manifest.total)}`);
    await page.click('#mainBtn');
    await waitText(page, '#stTitle', /^מוריד \d+% · /);

    // An outage: the page says so, and once the service is back the download carries on by itself.
    await waitFor(async () => (await local(current, 'api/state')).json.progress.done > paused.done + 2_000_000, 'more bytes', 20000);
    const back = await serviceOutage();
    try {
      await waitText(page, '#stTitle', 'אין חיבור לשרת — מנסה שוב…', 20000);
      await h.shot(page, 'offline-1280');
      assert.equal(await textOf(page, '#mainBtn'), 'מוריד…');
    } finally {
      await back();
    }
    await waitText(page, '#stTitle', /^מוריד \d+% · /, 40000);
    const resumed = (await local(current, 'api/state')).json.progress;
    assert.equal(resumed.state, 'downloading');

    // The launcher is killed: the page says so within 10 s.
    await waitFor(async () => (await local(current, 'api/state')).json.progress.done > resumed.done + 1_000_000, 'more bytes', 20000);
    const killedAt = Date.now();
    launcher.child.kill('SIGKILL');
    await new Promise((r) => (launcher.child.exitCode !== null || launcher.child.signalCode ? r() : launcher.child.once('exit', r)));
    await waitText(page, '#stTitle', "הלאנצ'ר לא מגיב", 10000);
    assert.ok(Date.now() - killedAt <= 10000, `${Date.now() - killedAt} ms`);
    assert.equal(await page.isDisabled('#mainBtn'), true);
    await h.shot(page, 'launcher-down-1280');
    const onDisk = bytesOnDisk(launcher.installDir);

    // Started again, the launcher continues the download by itself, from the bytes on the disk.
    current = await restartLauncher(launcher);
    const first = await waitFor(async () => {
      const p = (await local(current, 'api/state')).json.progress;
      return p.state === 'downloading' && p.total > 0 ? p : null;
    }, 'the continued download', 20000);
    assert.equal(first.total, manifest.total);
    assert.ok(first.done >= onDisk && first.done <= onDisk + 2 * LIMIT, `done ${first.done}, on the disk ${onDisk}`);
    const done = await waitFor(async () => {
      const p = (await local(current, 'api/state')).json.progress;
      return p.state === 'done' ? p : null;
    }, 'the end of the download', 60000);
    assert.equal(done.done, manifest.total);
  } finally {
    clearInterval(watchTitle);
  }
  assertNeverDown(sampler.stop());
  // The page's own titles never showed fewer bytes than before, while it could reach the launcher.
  let last = 0;
  for (const t of titles) {
    const m = /^(?:מוריד \d+%|מושהה) · ([\d.]+) MB מתוך/.exec(t);
    if (!m) continue;
    assert.ok(Number(m[1]) >= last, `the title went down: ${t} after ${last} MB`);
    last = Number(m[1]);
  }
  for (const f of manifest.files) {
    assert.ok(readFileSync(path.join(launcher.installDir, f.path)).equals(readFileSync(path.join(releaseDir, f.path))), f.path);
  }
  launcher = current;
  await page.context().close();
});

// A download state that stands still, for looking at the play bar.
function fixedState(progress) {
  return {
    installed: false, localVersion: '', launcherVersion: '3.2.0', installDir: '/x', os: 'linux', port: launcher.port,
    settings: { worker: 'http://127.0.0.1:8787' }, limits: { downloadBytesPerSecond: 0 },
    game: { running: false, exitCode: 0 },
    progress: {
      state: 'downloading', done: 53_000_000, total: 153_000_000, file: 'data/pak0.bin', speed: 500_000,
      error: '', errorKind: '', remoteVersion: 'v1', needBytes: 0, needFiles: 0, fetchBytes: 0, checked: true, note: '',
      offline: false, inFlight: 3, ...progress,
    },
  };
}

test('the play bar keeps one row from 800 to 1920 px while downloading', async () => {
  const p = await h.openPage(launcher, {
    before: async (ctx) => {
      await ctx.route('**/api/state', (route) => route.fulfill({ json: fixedState({}) }));
      await ctx.route('**/api/check', (route) => route.fulfill({ json: fixedState({}) }));
    },
  });
  await waitText(p, '#stTitle', 'מוריד 34% · 53.0 MB מתוך 153 MB');
  assert.equal(await textOf(p, '#stSub'), '0.5 MB/s · נותרו כ-3 דקות · data/pak0.bin ועוד 2 קבצים');
  // The sizes read left to right inside the right-to-left line.
  assert.deepEqual(await p.$$eval('#stTitle bdi', (b) => b.map((x) => x.textContent)), ['53.0 MB', '153 MB']);
  assert.deepEqual(await p.$$eval('#stSub bdi', (b) => b.map((x) => x.textContent)), ['0.5 MB/s', 'data/pak0.bin ועוד 2 קבצים']);
  for (const width of [800, 900, 1024, 1280, 1600, 1920]) {
    await p.setViewportSize({ width, height: 780 });
    const g = await p.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      const bar = document.querySelector('.playbar').getBoundingClientRect();
      const status = document.querySelector('.playbar .status').getBoundingClientRect();
      const home = document.getElementById('p-home');
      return {
        bar: { top: bar.top, bottom: bar.bottom, height: bar.height, left: bar.left, right: bar.right },
        main: box('mainBtn'), pause: box('pauseBtn'), status: { left: status.left, right: status.right, width: status.width, top: status.top, bottom: status.bottom },
        scroll: home.scrollWidth - home.clientWidth,
        page: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      };
    });
    const what = `${width} px: ${JSON.stringify(g)}`;
    assert.ok(g.bar.height <= 110, what);
    // One row: the three parts side by side, none over another.
    for (const b of [g.main, g.pause, g.status]) assert.ok(b.top >= g.bar.top && b.bottom <= g.bar.bottom, what);
    assert.ok(g.pause.width < 140 && g.pause.height <= g.main.height, what);
    assert.ok(g.status.right <= g.pause.left + 1 && g.pause.right <= g.main.left + 1, `right to left: ${what}`);
    assert.ok(g.status.width >= 300, what);
    assert.equal(g.scroll, 0, what);
    assert.equal(g.page, 0, what);
    if ([800, 1280, 1920].includes(width)) await h.shot(p, `playbar-${width}`);
  }
  await p.context().close();
});

test('each failure kind reads in Hebrew in the play bar', async () => {
  const kinds = [
    [{ error: 'ההורדה של data/a.bin נכשלה: write x.part: No space left on device', errorKind: 'diskFull' },
      'ההורדה של data/a.bin נכשלה: אין מספיק מקום פנוי בדיסק'],
    [{ error: 'ההורדה של Game.exe נכשלה: rename: The process cannot access the file', errorKind: 'inUse' },
      'ההורדה של Game.exe נכשלה: הקובץ בשימוש — סגור את המשחק ונסה שוב'],
    [{ error: 'ההורדה של a.bin נכשלה: mkdir: Permission denied', errorKind: 'permission' },
      'ההורדה של a.bin נכשלה: אין הרשאה לכתוב בתיקייה'],
    [{ error: 'אין מספיק מקום פנוי בדיסק: ההורדה צריכה 153 MB ועוד 68 MB מרווח, פנויים 99 MB', errorKind: 'diskFull' },
      'אין מספיק מקום פנוי בדיסק: ההורדה צריכה 153 MB ועוד 68 MB מרווח, פנויים 99 MB'],
    [{ error: "ההורדה של a.bin נכשלה: Couldn't connect to server", errorKind: 'unreachable' },
      'ההורדה של a.bin נכשלה: השרת לא זמין'],
  ];
  for (const [fields, text] of kinds) {
    const state = fixedState({ state: 'error', ...fields });
    const p = await h.openPage(launcher, {
      before: async (ctx) => {
        await ctx.route('**/api/state', (route) => route.fulfill({ json: state }));
        await ctx.route('**/api/check', (route) => route.fulfill({ json: state }));
      },
    });
    await waitText(p, '#stSub', text);
    assert.equal(await p.getAttribute('#stSub', 'class'), 'bad');
    await p.context().close();
  }
});

test('a running game: "המשחק פועל", no second copy, no update or uninstall; an early error exit is told', async () => {
  page = await h.openPage(launcher);
  await waitText(page, '#mainBtn', 'התחבר');
  await signInThroughBrowser(h, page, launcher, 'Gal', () => page.click('#mainBtn'));
  await waitText(page, '#mainBtn', 'שחק');
  const plays = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/play')) plays.push(r.url()); });
  writeFileSync(path.join(launcher.installDir, 'hold.txt'), '');
  await page.click('#mainBtn');
  await waitText(page, '#mainBtn', 'המשחק פועל');
  assert.equal(await page.isDisabled('#mainBtn'), true);
  assert.equal(await textOf(page, '#stTitle'), 'המשחק פועל');
  await page.click('#mainBtn', { force: true });
  await sleep(500);
  assert.equal(plays.length, 1, 'a second click starts nothing');
  await h.shot(page, 'game-running-1280');
  // The launcher refuses what would touch the game's files, and says why.
  const update = await local(launcher, 'api/update', {});
  assert.deepEqual([update.status, update.text], [409, 'אי אפשר לעדכן בזמן שהמשחק פועל — סגור את המשחק ונסה שוב\n']);
  await page.click('nav button[data-p="settings"]');
  await page.click('#uninstall');
  await page.click('#uninstall');
  await waitText(page, '#toast', 'אי אפשר להסיר בזמן שהמשחק פועל — סגור את המשחק ונסה שוב');
  assert.ok(existsSync(path.join(launcher.installDir, 'Game.exe')));
  await page.click('nav button[data-p="home"]');
  rmSync(path.join(launcher.installDir, 'hold.txt'));
  await waitText(page, '#mainBtn', 'שחק', 10000);

  // A game that ends at once with an error code.
  const game = path.join(launcher.installDir, 'Game.exe');
  const original = readFileSync(game);
  writeFileSync(game, '#!/bin/sh\nexit 3\n');
  try {
    await page.click('#mainBtn');
    await waitText(page, '#stSub', 'המשחק נסגר עם שגיאה (קוד 3)', 10000);
    assert.equal(await textOf(page, '#mainBtn'), 'שחק');
  } finally {
    writeFileSync(game, original);
  }
  assert.deepEqual(page.errors ?? [], []);
  assert.ok(listFiles(launcher.installDir).includes('played.txt'));
  assert.equal(await isShown(page, '#pauseBtn'), false);
});
