// Signed releases, the owner's road in Chromium against the reference game service and two launchers:
// the owner creates a signing key in the admin console of launcher A and copies its public key; a
// player's launcher B, started with that public key, refuses the service's unsigned release and fetches
// nothing; A publishes a folder, which goes out signed; B installs it; a manifest changed on the way is
// refused again.
//
//   node --test --test-concurrency=1 e2e/signed.test.mjs   (needs build/linux: launchers, service, testgame)

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createPublicKey, verify } from 'node:crypto';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  Harness, SERVICE_URL, isShown, listFiles, noise, signInThroughBrowser, textOf, waitFor, waitText, writeRelease,
} from './harness.mjs';

const h = new Harness('signed');
let A; // the owner's launcher (no built-in key; it signs because it has a signing key)
let B; // a player's launcher that requires the owner's signature
let pageA;
let pageB;
let releaseDir;
let publicPem;
let keyFile;
let publishedVersion;

const BAD_SIGNATURE = 'החתימה של הגרסה אינה תקינה';

before(async () => {
  h.init();
  const first = writeRelease(path.join(h.dir, 'release-0'), { 'web/index.html': '<!doctype html><p>0</p>' });
  releaseDir = writeRelease(path.join(h.dir, 'release folder'), {
    'web/index.html': '<!doctype html><title>TAVU signed</title>',
    'data/one.bin': noise(300_000, 21),
  });
  await h.startService({ demo: first }); // the demo's release is unsigned
  A = await h.startLauncher();
  await h.launchBrowser();
  pageA = await h.openPage(A);
  await signInThroughBrowser(h, pageA, A, 'admin');
  await waitFor(() => isShown(pageA, '#navAdmin'), 'the admin button');
});

after(() => h.close());

test('the console creates the signing key once and shows its public key to copy', async () => {
  await pageA.click('#navAdmin');
  await waitText(pageA, '#aKeyState', 'אין מפתח חתימה: גרסאות יפורסמו בלי חתימה.');
  assert.equal(await isShown(pageA, '#aKeyCreate'), true);
  assert.equal(await isShown(pageA, '#aKeyPub'), false);

  await pageA.click('#aKeyCreate');
  await waitFor(() => isShown(pageA, '#aKeyPub'), 'the public key');
  publicPem = await textOf(pageA, '#aKeyPub');
  assert.match(publicPem, /^-----BEGIN PUBLIC KEY-----\n[A-Za-z0-9+/=\n]+-----END PUBLIC KEY-----\n$/);
  assert.equal(createPublicKey(publicPem).asymmetricKeyDetails.namedCurve, 'prime256v1');
  assert.equal(await pageA.getAttribute('#aKeyState', 'class'), 'msg good');
  assert.equal(await isShown(pageA, '#aKeyCreate'), false);
  await h.shot(pageA, 'admin-signing-key');

  // The private key stays in A's data folder, readable by its owner only, and is never on the page.
  const privateFile = path.join(A.dataDir, 'TAVU', 'release-key.pem');
  assert.equal(statSync(privateFile).mode & 0o777, 0o600);
  assert.match(readFileSync(privateFile, 'utf8'), /PRIVATE KEY/);
  assert.equal((await pageA.content()).includes('PRIVATE KEY'), false);
  const log = readFileSync(path.join(A.dataDir, 'TAVU', 'launcher.log'), 'utf8');
  assert.equal(log.includes(readFileSync(privateFile, 'utf8').split('\n')[1]), false);

  keyFile = path.join(h.dir, 'release-public.pem');
  writeFileSync(keyFile, publicPem);
});

test('a launcher with the public key refuses the unsigned release and fetches nothing', async () => {
  B = await h.startLauncher({ releaseKey: keyFile });
  const from = h.tap.log.length;
  pageB = await h.openPage(B);
  await waitText(pageB, '#stSub', BAD_SIGNATURE);
  assert.deepEqual(h.tap.blobGets(from), []);
  const asked = h.tap.log.slice(from).map((r) => `${r.method} ${r.path} ${r.status}`);
  assert.ok(asked.includes('GET /game/manifest.sig 404'), asked.join(', '));
  await h.shot(pageB, 'home-unsigned-refused');
});

test('A publishes the release signed; B verifies and installs it', async () => {
  await pageA.click('#navAdmin');
  h.pickAnswer(releaseDir);
  const posted = h.tap.log.length;
  await pageA.click('#aPublish');
  await waitText(pageA, '#pageTitle', 'בית');
  // The page checks again as soon as the publish is done, so the release's acceptance is watched at the
  // service's door rather than in the launcher's state.
  await waitFor(() => h.tap.log.slice(posted).some((r) => r.path === '/api/admin/release' && r.status === 200), 'the release');

  // The service serves the posted bytes and their signature, which verifies with the copied key.
  const manifest = Buffer.from(await (await fetch(`${SERVICE_URL}/game/manifest.json`)).arrayBuffer());
  const sigReply = await fetch(`${SERVICE_URL}/game/manifest.sig`);
  assert.equal(sigReply.status, 200);
  const signature = Buffer.from(await sigReply.arrayBuffer());
  assert.equal(verify('sha256', manifest, publicPem, signature), true);
  const version = JSON.parse(manifest).version;
  publishedVersion = version;

  const from = h.tap.log.length;
  await pageB.reload();
  await waitText(pageB, '#mainBtn', 'התקן');
  await pageB.click('#mainBtn');
  const state = await waitFor(async () => {
    const st = await (await fetch(`${B.url}api/state`)).json();
    return st.progress.state === 'done' || st.progress.state === 'error' ? st : null;
  }, 'the end of the install');
  assert.equal(state.progress.error, '');
  assert.equal(state.installed, true);
  assert.equal(state.localVersion, version);
  assert.ok(h.tap.blobGets(from).length > 0);
  assert.deepEqual(
    listFiles(B.installDir).filter((p) => p !== '.manifest.json'),
    listFiles(releaseDir).sort(),
  );
  for (const p of listFiles(releaseDir)) {
    assert.ok(readFileSync(path.join(B.installDir, p)).equals(readFileSync(path.join(releaseDir, p))), p);
  }
  assert.equal(JSON.parse(readFileSync(path.join(B.installDir, '.manifest.json'), 'utf8')).version, version);
});

test('a manifest changed on the way is refused before any file is fetched', async () => {
  // The tap changes one byte of the manifest on its way to B.
  const restore = h.tap.rewrite((method, p) => method === 'GET' && p === '/game/manifest.json', (body) => {
    const b = Buffer.from(body);
    b[b.indexOf('"total":') + 8] ^= 0x01; // a digit of the total
    return b;
  });
  try {
    const from = h.tap.log.length;
    await pageB.reload();
    await waitText(pageB, '#stSub', BAD_SIGNATURE);
    assert.deepEqual(h.tap.blobGets(from), []);
    // The installed release stays as it was.
    const st = await (await fetch(`${B.url}api/state`)).json();
    assert.equal(st.installed, true);
    assert.equal(st.localVersion, publishedVersion);
  } finally {
    restore();
  }
});

test('a rollback from the console: a new signed release of the older files, installed by B', async () => {
  // A second signed release, installed by B.
  const first = Object.fromEntries(listFiles(releaseDir).map((p) => [p, readFileSync(path.join(releaseDir, p))]));
  const firstManifest = await (await fetch(`${SERVICE_URL}/game/manifest.json`)).json();
  writeFileSync(path.join(releaseDir, 'data/one.bin'), noise(200_000, 41));
  await pageA.click('#navAdmin');
  h.pickAnswer(releaseDir);
  const posted = h.tap.log.length;
  await pageA.click('#aPublish');
  await waitFor(() => h.tap.log.slice(posted).some((r) => r.path === '/api/admin/release' && r.status === 200), 'the second release');
  const second = await (await fetch(`${SERVICE_URL}/game/manifest.json`)).json();
  assert.notEqual(second.version, firstManifest.version);
  const installB = async (what) => {
    await pageB.reload();
    await waitText(pageB, '#mainBtn', 'עדכן');
    await pageB.click('#mainBtn');
    return waitFor(async () => {
      const st = await (await fetch(`${B.url}api/state`)).json();
      return st.progress.state === 'done' || st.progress.state === 'error' ? st : null;
    }, what);
  };
  assert.equal((await installB('the second release on B')).localVersion, second.version);

  // The history lists both signed releases and the demo's unsigned one; the first signed one goes back.
  await pageA.click('#navAdmin');
  const rows = () => pageA.$$eval('#aReleases tr', (trs) => trs.map((tr) => Array.from(tr.cells, (c) => c.textContent)));
  await waitFor(async () => (await rows()).length === 3, 'the release history');
  const history = await rows();
  assert.deepEqual(history.map((r) => [r[0], r[4], r[5]]), [
    [second.version, 'חתומה', 'admin'], [firstManifest.version, 'חתומה', 'admin'], [history[2][0], 'לא חתומה', history[2][5]],
  ]);
  assert.equal(history[0][6], 'נוכחית');
  const from = h.tap.log.length;
  const firstRow = `#aReleases tr:nth-child(2) [data-rollback]`;
  await pageA.click(firstRow);
  await waitText(pageA, '#aRelMsg', new RegExp(`^פורסמה גרסה \\S+ עם הקבצים של ${firstManifest.version.replace(/\./g, '\\.')}$`));
  assert.equal(await pageA.getAttribute('#aRelMsg', 'class'), 'msg good');
  await h.shot(pageA, 'admin-release-history');
  const back = await (await fetch(`${SERVICE_URL}/game/manifest.json`)).json();
  assert.deepEqual(back.files, firstManifest.files);
  assert.notEqual(back.version, firstManifest.version);
  assert.notEqual(back.version, second.version);
  assert.ok(back.published > second.published, 'newer than the release it replaces');
  // Nothing was uploaded: the service had every blob.
  assert.deepEqual(h.tap.log.slice(from).filter((r) => r.method === 'PUT'), []);
  const manifest = Buffer.from(await (await fetch(`${SERVICE_URL}/game/manifest.json`)).arrayBuffer());
  const signature = Buffer.from(await (await fetch(`${SERVICE_URL}/game/manifest.sig`)).arrayBuffer());
  assert.equal(verify('sha256', manifest, publicPem, signature), true);

  // B, which requires the owner's signature, takes it as an update and ends with the first files again.
  const state = await installB('the end of the rollback install');
  assert.equal(state.progress.error, '');
  assert.equal(state.localVersion, back.version);
  for (const [p, bytes] of Object.entries(first)) {
    assert.ok(readFileSync(path.join(B.installDir, p)).equals(bytes), p);
  }
  assert.deepEqual(pageA.errors ?? [], []);
});
