// The owner's road in Chromium against two real launchers and the reference game service: launcher A
// (the owner) publishes a release folder picked through the folder picker, launcher B (a player)
// checks, installs and plays it; a changed release reaches B as an update that fetches only the
// changed files; a launcher package is uploaded and offered for download.
//
//   node --test --test-concurrency=1 e2e/        (needs build/linux: launcher, service, testgame)

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  Harness, SERVICE_URL, apiOk, isShown, installedFiles, listFiles, noise, signInThroughBrowser, textOf, tokenOf, waitFor,
  waitText, writeRelease, zipBytes,
} from './harness.mjs';

const h = new Harness('owner');
let A; // the owner's launcher and page
let B; // a player's launcher and page
let pageA;
let pageB;
let releaseDir;

const launcherVersion = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8')).version;
const sha256 = (buf) => createHash('sha256').update(buf).digest('hex');
const sizeMB = (bytes) => `${(Math.round(bytes / 100_000) / 10).toFixed(1)} MB`;

// The release that publishing a folder should give: dot-files and the root config.json stay home;
// entries sorted by the bytes of their paths; the version ends in the first six hex digits of the
// digest over every path followed by its hash.
function expectedRelease(dir) {
  const files = listFiles(dir)
    .filter((p) => !path.posix.basename(p).startsWith('.') && p !== 'config.json')
    .map((p) => {
      const data = readFileSync(path.join(dir, p));
      return { path: p, size: data.length, sha256: sha256(data) };
    })
    .sort((a, b) => Buffer.compare(Buffer.from(a.path), Buffer.from(b.path)));
  const digest = sha256(Buffer.from(files.map((f) => f.path + f.sha256).join('')));
  return { files, total: files.reduce((n, f) => n + f.size, 0), suffix: digest.slice(0, 6) };
}

// The chunk lists a manifest names (files of 1 MiB or more are cut into chunks), and its entries without them.
const listsOf = (m) => m.files.map((f) => f.chunks).filter(Boolean);
const withoutLists = (files) => files.map(({ chunks, ...f }) => f);

before(async () => {
  h.init();
  // The release already on the service, installed by the owner before publishing a new one.
  const first = writeRelease(path.join(h.dir, 'release-0'), { 'web/index.html': '<!doctype html><p>0</p>' });
  releaseDir = writeRelease(path.join(h.dir, 'release folder'), {
    'web/index.html': '<!doctype html><title>TAVU</title>',
    'web/assets/app.js': noise(1_500_000, 11),
    'web/config.json': '{"inner": true}',
    'web/.DS_Store': 'not published',
    'data/levels/one.bin': noise(800_000, 12),
    'data-x/readme.txt': 'sorts before data/',
    '.cache/kept.txt': 'a file in a dot-folder is published',
    '.env': 'SECRET=not published',
    'config.json': '{"token": "the owner\'s own, not published"}',
  });
  await h.startService({ demo: first });
  A = await h.startLauncher();
  B = await h.startLauncher();
  await h.launchBrowser();

  pageA = await h.openPage(A);
  await waitText(pageA, '#mainBtn', 'התקן');
  await signInThroughBrowser(h, pageA, A, 'admin');
  await waitFor(() => isShown(pageA, '#navAdmin'), 'the admin button');
  await pageA.click('#mainBtn');
  await waitText(pageA, '#mainBtn', 'שחק');

  pageB = await h.openPage(B);
  await waitText(pageB, '#mainBtn', 'התקן');
  await signInThroughBrowser(h, pageB, B, 'Player');
  await waitText(pageB, '#uname', 'Player');
});

after(() => h.close());

async function clearPubMsg() {
  await pageA.$eval('#aPubMsg', (el) => { el.textContent = ''; el.className = 'msg'; });
}

test('the folder picker: a cancelled dialog changes nothing, a wrong folder is refused', async () => {
  await pageA.click('#navAdmin');
  await waitFor(async () => (await textOf(pageA, '#kUsers')) !== '–', 'the console');
  const publishes = [];
  pageA.on('request', (r) => { if (r.url().endsWith('/api/publish')) publishes.push(r.url()); });

  h.pickAnswer(null);
  await clearPubMsg();
  const calls = h.zenityCalls().length;
  const picked = pageA.waitForResponse((r) => r.url().endsWith('/api/pick'));
  await pageA.click('#aPublish');
  assert.deepEqual(await (await picked).json(), { path: '' });
  assert.equal(h.zenityCalls().length, calls + 1);
  assert.match(h.zenityCalls().at(-1), /--file-selection --directory/);
  await pageA.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
  assert.deepEqual(publishes, []);
  assert.equal(await textOf(pageA, '#aPubMsg'), '');
  assert.equal(await textOf(pageA, '#pageTitle'), 'ניהול');

  h.pickAnswer(path.join(releaseDir, 'web'));
  await pageA.click('#aPublish');
  await waitText(pageA, '#aPubMsg', 'בתיקייה צריכים להיות Game.exe ותיקיית web');
  assert.equal(await pageA.getAttribute('#aPubMsg', 'class'), 'msg bad');
  assert.equal(await textOf(pageA, '#pageTitle'), 'ניהול');
  await h.shot(pageA, 'admin-publish-refused');
});

// What the owner's launcher A needs to reach the service's current release from what it has installed.
function needOfA(want) {
  const have = new Map(JSON.parse(readFileSync(path.join(A.installDir, '.manifest.json'), 'utf8')).files.map((f) => [f.path, f.sha256]));
  const need = want.files.filter((f) => have.get(f.path) !== f.sha256);
  return `עדכון זמין · ${need.length} קבצים · ${sizeMB(need.reduce((n, f) => n + f.size, 0))}`;
}

test('publishing a release: the play bar counts the bytes to upload, then offers the new release', async () => {
  const want = expectedRelease(releaseDir);
  assert.deepEqual(want.files.map((f) => f.path), [
    '.cache/kept.txt', 'Game.exe', 'data-x/readme.txt', 'data/levels/one.bin', 'web/assets/app.js',
    'web/config.json', 'web/index.html',
  ]);
  const old = new Set((await apiOk('GET', '/game/manifest.json')).files.map((f) => f.sha256));
  // Keep the upload of one file back, to look at the play bar half-way.
  const heldIndex = want.files.findIndex((f) => f.path === 'web/assets/app.js');
  const held = want.files[heldIndex];
  const hold = h.tap.holdRequest((method, p) => method === 'PUT' && p === `/api/admin/blob/${held.sha256}`);
  const from = h.tap.log.length;
  try {
    h.pickAnswer(releaseDir);
    await pageA.click('#aPublish');
    await waitText(pageA, '#pageTitle', 'בית');
    await waitFor(() => hold.reached, 'the held upload');
    // The figures count the files the service lacks, not the folder's size.
    const missing = want.files.filter((f) => !old.has(f.sha256));
    const toUpload = missing.reduce((n, f) => n + f.size, 0);
    assert.ok(toUpload < want.total);
    const done = missing.slice(0, missing.indexOf(held)).reduce((n, f) => n + f.size, 0);
    const pct = Math.floor((done / toUpload) * 100);
    await waitText(pageA, '#stTitle', `מעלה ${pct}% · ${sizeMB(done)} מתוך ${sizeMB(toUpload)}`);
    assert.equal(await textOf(pageA, '#mainBtn'), 'מפרסם…');
    assert.equal(await pageA.isDisabled('#mainBtn'), true);
    assert.equal(await pageA.$eval('#prog > div', (d) => d.style.width), `${pct}%`);
    assert.equal(await textOf(pageA, '#stSub'), held.path);
    await h.shot(pageA, 'home-publishing');
  } finally {
    hold.release();
  }
  // The owner's own play bar checks again: the release just published is an update for this launcher.
  await waitText(pageA, '#stTitle', needOfA(want));
  assert.equal(await textOf(pageA, '#mainBtn'), 'עדכן');
  assert.equal(await isShown(pageA, '#prog'), false);

  const published = await apiOk('GET', '/game/manifest.json');
  assert.deepEqual(withoutLists(published.files), want.files);
  assert.deepEqual(published.files.filter((f) => f.chunks).map((f) => f.path), want.files.filter((f) => f.size >= 1 << 20).map((f) => f.path));
  assert.equal(published.total, want.total);
  assert.match(published.version, new RegExp(`^\\d{4}\\.\\d{2}\\.\\d{2}-\\d{4}-${want.suffix}$`));
  // Every file was asked about; only those the service lacked were uploaded, then the release.
  const log = h.tap.log.slice(from);
  // (then each chunk list, asked about and sent after the files).
  assert.deepEqual(
    log.filter((r) => r.method === 'HEAD').map((r) => r.path),
    [...want.files.map((f) => f.sha256), ...listsOf(published)].map((x) => `/game/blob/${x}`),
  );
  assert.deepEqual(
    log.filter((r) => r.method === 'PUT').map((r) => r.path),
    [...want.files.filter((f) => !old.has(f.sha256)).map((f) => f.sha256), ...listsOf(published)].map((x) => `/api/admin/blob/${x}`),
  );
  assert.ok(old.has(want.files.find((f) => f.path === 'Game.exe').sha256), 'the game itself was there already');
  assert.deepEqual(log.filter((r) => r.path === '/api/admin/release').map((r) => [r.method, r.status]), [['POST', 200]]);
});

test('launcher B checks, installs and plays the published release', async () => {
  const want = expectedRelease(releaseDir);
  await pageB.click('nav button[data-p="settings"]');
  await pageB.click('#verify');
  await waitText(pageB, '#pageTitle', 'בית');
  await waitText(pageB, '#stTitle', `הורדה של ${sizeMB(want.total)}`);
  const from = h.tap.log.length;
  await pageB.click('#mainBtn');
  await waitText(pageB, '#mainBtn', 'שחק');
  assert.equal(await textOf(pageB, '#stTitle'), 'ההורדה הסתיימה. אפשר לשחק.');
  // Each file whole (a first install has nothing on the disk to reuse), and the chunk lists of the large
  // files, which the launcher keeps for later updates.
  const lists = (await apiOk('GET', '/game/manifest.json')).files.filter((f) => f.chunks).map((f) => f.chunks);
  assert.ok(lists.length > 0, 'the release has chunked files');
  assert.deepEqual(h.tap.blobGets(from).sort(), [...want.files.map((f) => f.sha256), ...lists].sort());

  const installed = installedFiles(B.installDir);
  assert.deepEqual(installed, want.files.map((f) => f.path).sort());
  for (const f of want.files) {
    assert.ok(readFileSync(path.join(B.installDir, f.path)).equals(readFileSync(path.join(releaseDir, f.path))), f.path);
  }
  await pageB.click('#mainBtn');
  const played = path.join(B.installDir, 'played.txt');
  assert.equal(await waitFor(() => existsSync(played) && readFileSync(played, 'utf8'), 'played.txt'), await tokenOf(pageB));
});

test('a changed release reaches B as an update that fetches only the changed files', async () => {
  writeFileSync(path.join(releaseDir, 'web/assets/app.js'), noise(1_200_000, 21));
  writeFileSync(path.join(releaseDir, 'data/levels/two.bin'), noise(300_000, 22));
  rmSync(path.join(releaseDir, 'data/levels/one.bin'));
  const want = expectedRelease(releaseDir);
  const before = new Set((await apiOk('GET', '/game/manifest.json')).files.map((f) => f.sha256));
  const changed = want.files.filter((f) => !before.has(f.sha256));
  assert.deepEqual(changed.map((f) => f.path), ['data/levels/two.bin', 'web/assets/app.js']);

  let from = h.tap.log.length;
  h.pickAnswer(releaseDir);
  await pageA.click('#navAdmin');
  await pageA.click('#aPublish');
  await waitFor(() => h.tap.log.slice(from).some((r) => r.path === '/api/admin/release' && r.status === 200), 'the release');
  await waitText(pageA, '#stTitle', needOfA(want));
  const changedRelease = await apiOk('GET', '/game/manifest.json');
  // The changed files, then the chunk list of the changed large file.
  assert.deepEqual(
    h.tap.log.slice(from).filter((r) => r.method === 'PUT').map((r) => r.path.split('/').pop()),
    [...changed.map((f) => f.sha256), ...changedRelease.files.filter((f) => f.chunks && changed.some((c) => c.path === f.path)).map((f) => f.chunks)],
  );
  assert.deepEqual(withoutLists(changedRelease.files), want.files);

  await pageB.click('nav button[data-p="settings"]');
  await pageB.click('#verify');
  const need = changed.reduce((n, f) => n + f.size, 0);
  await waitText(pageB, '#stTitle', `עדכון זמין · 2 קבצים · ${sizeMB(need)}`);
  assert.equal(await textOf(pageB, '#mainBtn'), 'עדכן');
  assert.equal(await pageB.getAttribute('#mainBtn', 'class'), 'update');
  await h.shot(pageB, 'home-update');

  from = h.tap.log.length;
  await pageB.click('#mainBtn');
  await waitText(pageB, '#mainBtn', 'שחק');
  // Only the changed files' blobs (a chunked one as ranges) and the chunk list of the changed large file.
  const changedLists = changedRelease.files.filter((f) => f.chunks && changed.some((c) => c.path === f.path)).map((f) => f.chunks);
  assert.deepEqual([...new Set(h.tap.blobGets(from))].sort(), [...changed.map((f) => f.sha256), ...changedLists].sort());
  const installed = installedFiles(B.installDir).filter((p) => !['config.json', 'played.txt'].includes(p));
  assert.deepEqual(installed, want.files.map((f) => f.path).sort());
  for (const f of want.files) {
    assert.ok(readFileSync(path.join(B.installDir, f.path)).equals(readFileSync(path.join(releaseDir, f.path))), f.path);
  }
  // The version line names the new release, isolated from the right-to-left text around it.
  const version = (await apiOk('GET', '/game/manifest.json')).version;
  assert.equal(await textOf(pageB, '#verLine'), `לאנצ'ר ${launcherVersion} · משחק ${version}`);
  assert.deepEqual(await pageB.$$eval('#verLine bdi', (b) => b.map((x) => x.textContent)), [launcherVersion, version]);
});

test('publishing the same folder again posts nothing and says so', async () => {
  const before = await apiOk('GET', '/game/manifest.json');
  const from = h.tap.log.length;
  h.pickAnswer(releaseDir);
  await pageA.click('#navAdmin');
  await pageA.click('#aPublish');
  await waitText(pageA, '#stTitle', 'אין שינויים מהגרסה הנוכחית');
  assert.deepEqual(h.tap.log.slice(from).filter((r) => r.method !== 'GET').map((r) => `${r.method} ${r.path}`), []);
  assert.deepEqual(await apiOk('GET', '/game/manifest.json'), before);
});

test('the release history: every release with its facts; forgetting an old one; the clean-up frees only what no release needs', async () => {
  await pageA.click('#navAdmin');
  const rows = () => pageA.$$eval('#aReleases tr', (trs) => trs.map((tr) => Array.from(tr.cells, (c) => c.textContent)));
  await waitFor(async () => (await rows()).length === 3, 'three releases');
  const current = await apiOk('GET', '/game/manifest.json');
  const history = await rows();
  assert.deepEqual(history[0].slice(2), [sizeMB(current.total), String(current.files.length), 'לא חתומה', 'admin', 'נוכחית']);
  assert.equal(history[0][0], current.version);
  assert.equal(history[1][6], 'החזר לגרסה זושכח');
  // The forgotten first publish leaves blobs no kept release names: one day after the upload they go.
  const oldest = (await apiOk('GET', '/api/admin/releases', { token: await tokenOf(pageA) })).releases[1];
  const named = new Set([...(await apiOk('GET', '/game/manifest.json')).files.map((f) => f.sha256)]);
  const forgottenRelease = (await apiOk('GET', `/api/admin/release-manifest?id=${oldest.id}`, { token: await tokenOf(pageA) })).manifest;
  const forgottenOnly = forgottenRelease.files.filter((f) => !named.has(f.sha256));
  assert.ok(forgottenOnly.length > 0);
  await pageA.click(`#aReleases [data-forget="${oldest.id}"]`);
  await waitText(pageA, '#aRelMsg', 'הגרסה נשכחה');
  await waitFor(async () => (await rows()).length === 2, 'two releases');
  // Every blob uploaded two days ago, except the current release's.
  const blobs = path.join(h.service.data, 'blobs');
  const twoDaysAgo = new Date(Date.now() - 2 * 86400_000);
  for (const shard of readdirSync(blobs)) for (const f of readdirSync(path.join(blobs, shard))) utimesSync(path.join(blobs, shard, f), twoDaysAgo, twoDaysAgo);
  const keptRelease = (await apiOk('GET', `/api/admin/release-manifest?id=${(await apiOk('GET', '/api/admin/releases', { token: await tokenOf(pageA) })).releases[1].id}`, { token: await tokenOf(pageA) })).manifest;
  const keep = new Set([...named, ...keptRelease.files.map((f) => f.sha256)]);
  const freed = forgottenOnly.filter((f) => !keep.has(f.sha256));
  // The forgotten release's chunk lists that no kept release names go too.
  const keptLists = new Set([...listsOf(current), ...listsOf(keptRelease)]);
  const freedLists = [...new Set(listsOf(forgottenRelease))].filter((x) => !keptLists.has(x));
  let bytes = [...new Map(freed.map((f) => [f.sha256, f.size])).values()].reduce((n, s) => n + s, 0);
  for (const x of freedLists) bytes += Number((await fetch(`${SERVICE_URL}/game/blob/${x}`, { method: 'HEAD' })).headers.get('content-length'));
  await pageA.click('#aClean');
  await waitText(pageA, '#aRelMsg', `נמחקו ${new Map(freed.map((f) => [f.sha256, 1])).size + freedLists.length} קבצים · התפנו ${sizeMB(bytes)}`);
  for (const f of current.files) assert.equal((await fetch(`${SERVICE_URL}/game/blob/${f.sha256}`, { method: 'HEAD' })).status, 200, f.path);
  for (const f of freed) assert.equal((await fetch(`${SERVICE_URL}/game/blob/${f.sha256}`, { method: 'HEAD' })).status, 404, f.path);
  await h.shot(pageA, 'admin-releases-cleaned');
});

test('a launcher package: a file that is not a zip is refused, a package is uploaded and offered with its installer, a tampered one refused', async () => {
  await pageA.click('#navAdmin');
  await waitFor(async () => (await textOf(pageA, '#kUsers')) !== '–', 'the console');
  const text = path.join(h.dir, 'notes.txt');
  writeFileSync(text, 'just text');
  h.pickAnswer(text);
  await clearPubMsg();
  await pageA.click('#aLauncher');
  await waitText(pageA, '#aPubMsg', 'צריך לבחור קובץ zip');
  assert.equal(await pageA.getAttribute('#aPubMsg', 'class'), 'msg bad');
  assert.match(h.zenityCalls().at(-1), /--file-selection --file-filter=Zip \(\*\.zip\) \| \*\.zip/);

  // A package as the build makes it: the executable, the installer and their description (stored).
  const exe = noise(1_234_567, 31);
  const setup = noise(456_789, 32);
  const describe = (data, name) => ({ path: name, size: data.length, sha256: sha256(data) });
  const description = `${JSON.stringify({
    version: '9.8.7', launcher: describe(exe, 'tavu-launcher.exe'), installer: describe(setup, 'TAVU-Setup.exe'),
  })}\n`;
  const zip = zipBytes({ 'tavu-launcher.exe': exe, 'TAVU-Setup.exe': setup, 'launcher.json': description });
  const zipPath = path.join(h.dir, 'launcher build', 'tavu-launcher.zip');
  mkdirSync(path.dirname(zipPath));
  writeFileSync(zipPath, zip);
  h.pickAnswer(zipPath);
  await clearPubMsg();
  await pageA.click('#aLauncher');
  await waitText(pageA, '#aPubMsg',
    `הלאנצ'ר 9.8.7 עלה (${sizeMB(zip.length)}). כתובת ההורדה: ${SERVICE_URL}/download · התקנה: ${SERVICE_URL}/launcher/setup`);
  assert.equal(await pageA.getAttribute('#aPubMsg', 'class'), 'msg good');
  assert.deepEqual(await pageA.$$eval('#aPubMsg bdi', (b) => b.map((x) => x.textContent)),
    ['9.8.7', sizeMB(zip.length), `${SERVICE_URL}/download`, `${SERVICE_URL}/launcher/setup`]);
  await h.shot(pageA, 'admin-launcher-uploaded');

  const res = await fetch(`${SERVICE_URL}/download`);
  assert.equal(res.status, 200);
  assert.ok(Buffer.from(await res.arrayBuffer()).equals(zip));
  // A new player's installer, from the address the console shows; the description byte for byte.
  const installer = await fetch(`${SERVICE_URL}/launcher/setup`);
  assert.equal(installer.status, 200);
  assert.equal(installer.headers.get('content-disposition'), 'attachment; filename="TAVU-Setup.exe"');
  assert.ok(Buffer.from(await installer.arrayBuffer()).equals(setup));
  assert.equal(await (await fetch(`${SERVICE_URL}/launcher/manifest.json`)).text(), description);
  // A package whose executable differs from its description is refused with the service's reason.
  const tampered = zipBytes({ 'tavu-launcher.exe': noise(1_234_567, 33), 'TAVU-Setup.exe': setup, 'launcher.json': description });
  writeFileSync(zipPath, tampered);
  h.pickAnswer(zipPath);
  await clearPubMsg();
  await pageA.click('#aLauncher');
  // The launcher passes the service's refusal on as it came.
  await waitFor(async () => (await textOf(pageA, '#aPubMsg')).includes("הגיבוב של הקובץ בחבילת הלאנצ'ר שונה מהתיאור: tavu-launcher.exe"),
    'the refusal of a tampered package');
  assert.equal(await pageA.getAttribute('#aPubMsg', 'class'), 'msg bad');
  assert.ok(Buffer.from(await (await fetch(`${SERVICE_URL}/download`)).arrayBuffer()).equals(zip));
  assert.deepEqual(pageA.errors ?? [], []);
  assert.deepEqual(pageB.errors ?? [], []);
});

test('a few changed bytes in a large file: the play bar shows the bytes the update fetches, and the update fetches no more', async () => {
  // Four kilobytes in the middle of the 1.2 MB script (cut into chunks) change; nothing else does.
  const script = path.join(releaseDir, 'web/assets/app.js');
  const data = readFileSync(script);
  noise(4_000, 41).copy(data, 600_000);
  writeFileSync(script, data);
  const want = expectedRelease(releaseDir);
  const entry = want.files.find((f) => f.path === 'web/assets/app.js');

  let from = h.tap.log.length;
  h.pickAnswer(releaseDir);
  await pageA.click('#navAdmin');
  await pageA.click('#aPublish');
  await waitFor(() => h.tap.log.slice(from).some((r) => r.path === '/api/admin/release' && r.status === 200), 'the release');
  const { version } = await apiOk('GET', '/game/manifest.json');

  await pageB.click('nav button[data-p="settings"]');
  await pageB.click('#verify');
  await waitText(pageB, '#pageTitle', 'בית');
  const progress = await waitFor(async () => {
    const p = (await fetch(`${B.url}api/state`).then((r) => r.json())).progress;
    return p.remoteVersion === version && p.state === 'idle' && p;
  }, 'the check of the new release');
  assert.equal(progress.needFiles, 1);
  assert.equal(progress.needBytes, entry.size);
  assert.ok(progress.fetchBytes > 0 && progress.fetchBytes < entry.size / 4, `${progress.fetchBytes} of ${entry.size}`);
  await waitText(pageB, '#stTitle', `עדכון · ${sizeMB(progress.fetchBytes)} להורדה`);
  assert.equal(await textOf(pageB, '#mainBtn'), 'עדכן');
  await h.shot(pageB, 'home-update-chunks');

  from = h.tap.log.length;
  await pageB.click('#mainBtn');
  await waitText(pageB, '#mainBtn', 'שחק');
  // The new script came as ranges of its blob, no more bytes of it than the play bar said.
  const gets = h.tap.log.slice(from).filter((r) => r.method === 'GET' && r.path === `/game/blob/${entry.sha256}`);
  assert.ok(gets.length > 0, 'the changed chunks were fetched');
  assert.deepEqual([...new Set(gets.map((r) => r.status))], [206]);
  assert.ok(gets.reduce((n, r) => n + r.bytes, 0) <= progress.fetchBytes);
  assert.ok(readFileSync(path.join(B.installDir, entry.path)).equals(data));
});
