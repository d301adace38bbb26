// The install engine's controls on the page, in Chromium against the real launcher and the reference
// game service: pausing a download from the play bar and continuing it, the download limit in the
// settings, and a verify that finds a damaged file and repairs it.
//
//   node --test --test-concurrency=1 e2e/engine.test.mjs        (needs build/linux: launcher, service)

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Harness, apiOk, isShown, listFiles, noise, textOf, waitText, writeRelease } from './harness.mjs';

const h = new Harness('engine');
let launcher;
let page;
let manifest;
let releaseDir;

before(async () => {
  h.init();
  releaseDir = writeRelease(path.join(h.dir, 'release'), {
    'web/index.html': '<!doctype html><title>TAVU</title>',
    'data/pak0.bin': noise(3_000_000, 11),
  });
  await h.startService({ demo: releaseDir });
  manifest = await apiOk('GET', '/game/manifest.json');
  launcher = await h.startLauncher();
  await h.launchBrowser();
  page = await h.openPage(launcher);
});

after(() => h.close());

const sizeMB = (bytes) => `${(Math.round(bytes / 100_000) / 10).toFixed(1)} MB`;

test('pause from the play bar, then continue with "המשך"', async () => {
  const total = manifest.total;
  await waitText(page, '#stTitle', `הורדה של ${sizeMB(total)}`);
  assert.equal(await isShown(page, '#pauseBtn'), false);
  h.tap.resetBlobCount();
  const hold = h.tap.holdBlobsAt(Math.floor(total * 0.4));
  try {
    await page.click('#mainBtn');
    await waitText(page, '#mainBtn', 'מוריד…');
    assert.equal(await isShown(page, '#pauseBtn'), true);
    assert.equal(await textOf(page, '#pauseBtn'), 'השהה');
    await page.click('#pauseBtn');
    await waitText(page, '#mainBtn', 'המשך');
  } finally {
    hold.release();
  }
  const state = await fetch(`${launcher.url}api/state`).then((r) => r.json());
  assert.equal(state.progress.state, 'paused');
  assert.equal(await textOf(page, '#stTitle'),
    `מושהה · ${sizeMB(state.progress.done)} מתוך ${sizeMB(state.progress.total)}`);
  assert.equal(await isShown(page, '#pauseBtn'), false);
  assert.ok(listFiles(launcher.installDir).some((f) => f.endsWith('.part')), 'the part files stay');
  await h.shot(page, 'home-paused');

  await page.click('#mainBtn');
  await waitText(page, '#mainBtn', 'התחבר');
  assert.equal(await textOf(page, '#stTitle'), 'המשחק מעודכן · התחבר עם Discord כדי לשחק');
  for (const f of manifest.files) {
    assert.ok(readFileSync(path.join(launcher.installDir, f.path)).equals(readFileSync(path.join(releaseDir, f.path))), f.path);
  }
  assert.ok(!listFiles(launcher.installDir).some((f) => f.endsWith('.part')));
});

test('the download limit is stored from the settings and shown again', async () => {
  await page.click('nav button[data-p="settings"]');
  assert.equal(await page.inputValue('#dlLimit'), '0');
  await page.fill('#dlLimit', '-3');
  await page.click('#saveLimit');
  await waitText(page, '#limitMsg', 'צריך מספר של 0 ומעלה');
  await page.fill('#dlLimit', '2.5');
  await page.click('#saveLimit');
  await waitText(page, '#limitMsg', 'נשמר');
  const stored = JSON.parse(readFileSync(path.join(launcher.dataDir, 'TAVU', 'limits.json'), 'utf8'));
  assert.deepEqual(stored, { downloadBytesPerSecond: 2_500_000 });
  await page.click('nav button[data-p="home"]');
  await page.click('nav button[data-p="settings"]');
  assert.equal(await page.inputValue('#dlLimit'), '2.5');
  await page.fill('#dlLimit', '0');
  await page.click('#saveLimit');
  await waitText(page, '#limitMsg', 'נשמר');
});

test('"בדוק תקינות קבצים" finds a damaged file and "תקן" fetches it again', async () => {
  const big = manifest.files.find((f) => f.path === 'data/pak0.bin');
  const file = path.join(launcher.installDir, big.path);
  const bytes = readFileSync(file);
  bytes[1234] ^= 0xff;
  writeFileSync(file, bytes);

  await page.click('nav button[data-p="settings"]');
  await page.click('#verifyFiles');
  await waitText(page, '#pageTitle', 'בית');
  await waitText(page, '#stTitle', 'נמצא קובץ אחד פגום');
  assert.equal(await textOf(page, '#mainBtn'), 'תקן · קובץ אחד');
  await h.shot(page, 'home-verify-damaged');
  h.tap.resetBlobCount();
  await page.click('#mainBtn');
  await waitText(page, '#mainBtn', 'התחבר');
  assert.ok(readFileSync(file).equals(readFileSync(path.join(releaseDir, big.path))));
  assert.equal(h.tap.blobBytes, big.size, 'only the damaged file was fetched');

  await page.click('nav button[data-p="settings"]');
  await page.click('#verifyFiles');
  await waitText(page, '#stTitle', 'כל הקבצים תקינים');
});
