// Faults around publishing, with the real launcher and the reference game service: the owner's launcher
// is killed in the middle of the uploads; nothing half-sent is kept as a file of the release, and the
// publish started again by a new launcher uploads only what the service does not hold yet. A player's
// launcher then installs exactly the release.
//
//   node --test --test-concurrency=1 e2e/faults.test.mjs   (needs build/linux: launcher, service, testgame)

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { Harness, api, apiOk, devToken, installedFiles, listFiles, waitFor, writeRelease } from './harness.mjs';

const h = new Harness('faults');
before(() => h.init());
after(() => h.close());

const sha256 = (buf) => createHash('sha256').update(buf).digest('hex');

async function launcherCall(launcher, route, body) {
  const res = await fetch(`${launcher.url}${route}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
  const text = await res.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    // a text reply
  }
  return { status: res.status, body: json, text };
}

async function settled(launcher, busy) {
  let progress;
  await waitFor(async () => {
    progress = (await launcherCall(launcher, 'api/state')).body.progress;
    return !busy.includes(progress.state);
  }, `the launcher to leave ${busy.join('/')}`, 60000);
  return progress;
}

test('a launcher killed in the middle of a publish: the next publish uploads only what is missing', async () => {
  await h.startService({ admins: 'owner' });
  const token = await devToken('owner');
  const files = { 'web/index.html': '<!doctype html><title>TAVU</title>' };
  // Files larger than what the sockets between the launcher and the service buffer, so that the kill
  // cuts an upload short.
  for (let i = 0; i < 6; i++) files[`data/part${i}.bin`] = randomBytes(8 << 20);
  const dir = writeRelease(path.join(h.dir, 'release'), files);
  const hashes = listFiles(dir).map((f) => sha256(readFileSync(path.join(dir, f))));

  // The fourth upload is kept back at the service's door while the launcher is killed.
  let puts = 0;
  const isUpload = (method, p) => method === 'PUT' && p.startsWith('/api/admin/blob/');
  const held = h.tap.holdRequest((method, p) => isUpload(method, p) && ++puts === 4);
  const owner = await h.startLauncher();
  const started = await launcherCall(owner, 'api/publish', { dir, token });
  assert.equal(started.status, 200, started.text);
  await waitFor(() => held.reached, 'the fourth upload', 30000);
  owner.child.kill('SIGKILL');
  await new Promise((resolve) => (owner.child.exitCode !== null || owner.child.signalCode ? resolve() : owner.child.once('exit', resolve)));
  held.release();

  // Three uploads were whole; the cut one is no blob, and no release was switched.
  const uploaded = (from) => h.tap.log.slice(from).filter((r) => isUpload(r.method, r.path));
  const before = uploaded(0).filter((r) => r.status === 200).map((r) => r.path.split('/').pop());
  assert.equal(before.length, 3, JSON.stringify(uploaded(0)));
  for (const hash of hashes) {
    const head = await fetch(`http://127.0.0.1:${h.tap.backendPort}/game/blob/${hash}`, { method: 'HEAD' });
    assert.equal(head.status, before.includes(hash) ? 200 : 404, `blob ${hash} after the kill`);
  }
  assert.equal((await api('GET', '/game/manifest.json')).status, 404);

  // A new launcher publishes the same folder: only the missing files travel.
  const from = h.tap.log.length;
  const again = await h.startLauncher();
  assert.equal((await launcherCall(again, 'api/publish', { dir, token })).status, 200);
  const end = await settled(again, ['publishing']);
  assert.equal(end.error, '', JSON.stringify(end));
  const second = uploaded(from).map((r) => r.path.split('/').pop()).sort();
  // Besides the missing files, the chunk lists of the large files (sent after the files, so the killed
  // publish sent none).
  const lists = (await apiOk('GET', '/game/manifest.json')).files.map((f) => f.chunks).filter(Boolean);
  assert.equal(lists.length, 6);
  assert.deepEqual(second, [...hashes.filter((x) => !before.includes(x)), ...lists].sort());

  // A player's launcher installs exactly the release.
  const player = await h.startLauncher();
  await launcherCall(player, 'api/update');
  const done = await settled(player, ['checking', 'downloading']);
  assert.equal(done.state, 'done', JSON.stringify(done));
  const installed = installedFiles(player.installDir);
  assert.deepEqual(installed, listFiles(dir));
  for (const f of installed) {
    assert.ok(readFileSync(path.join(player.installDir, f)).equals(readFileSync(path.join(dir, f))), f);
  }
});
