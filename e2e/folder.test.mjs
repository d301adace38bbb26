// The install folder of the player's choice, in Chromium against the real launcher and the reference game
// service: the settings show the folder and its free space; the folder picker's choice moves the game into
// "<chosen>/TAVU Game" on one volume, the player's own files beside it stay, and a new start keeps the new
// place. Onto a second volume (a tmpfs mounted for the test), a launcher killed during the copy loses
// nothing: the next start finishes or rolls back the move.
//
//   flock /tmp/tavu-8787.lock node --test e2e/folder.test.mjs   (needs build/linux: launcher, service, testgame)

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  Harness, LAUNCHER_EXE, apiOk, installedFiles, listFiles, noise, textOf, waitFor, waitText, writeRelease,
} from './harness.mjs';

const h = new Harness('folder');
let launcher;
let manifest;
let releaseDir;

before(async () => {
  h.init();
  releaseDir = writeRelease(path.join(h.dir, 'release'), {
    'web/index.html': '<!doctype html><title>TAVU</title>',
    'data/pak0.bin': noise(12_000_000, 7),
    'data/pak1.bin': noise(3_000_000, 8),
  });
  await h.startService({ demo: releaseDir });
  manifest = await apiOk('GET', '/game/manifest.json');
  launcher = await h.startLauncher();
  await h.launchBrowser();
});

after(() => h.close());

async function local(l, route, body) {
  const res = await fetch(`${l.url}${route}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, text, json: res.headers.get('content-type')?.includes('json') ? JSON.parse(text) : null };
}

const stateOf = async (l) => (await local(l, 'api/state')).json;

async function install(l) {
  await local(l, 'api/update', {});
  await waitFor(async () => {
    const s = await stateOf(l);
    return s.installed && s.progress.state === 'done';
  }, 'the game installed', 60000);
}

// The release is whole in `dir`: its files with their content, and the local manifest.
function assertInstalled(dir) {
  const files = installedFiles(dir).filter((f) => f !== 'config.json');
  assert.deepEqual(files, manifest.files.map((f) => f.path).sort(), dir);
  for (const f of manifest.files) {
    assert.ok(readFileSync(path.join(dir, f.path)).equals(readFileSync(path.join(releaseDir, f.path))), f.path);
  }
}

// A launcher started again on the data folder of `l` (after it ended or was killed).
async function restart(l) {
  const child = h.spawnTracked(LAUNCHER_EXE, [], h.env({ VLX_DATA_DIR: l.dataDir, VLX_NO_BROWSER: '1' }));
  child.stderr.resume();
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (c) => {
      out += c;
      const m = /launcher on http:\/\/127\.0\.0\.1:(\d+)\//.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.once('exit', (code) => reject(new Error(`launcher ended (${code}): ${out}`)));
  });
  return { ...l, port, url: `http://127.0.0.1:${port}/`, child };
}

async function kill(l) {
  l.child.kill('SIGKILL');
  await new Promise((r) => (l.child.exitCode !== null || l.child.signalCode ? r() : l.child.once('exit', r)));
}

test('the folder picker moves the game on one volume into a folder of its own; a new start keeps it', async () => {
  await install(launcher);
  const old = launcher.installDir;
  const chosen = path.join(h.dir, 'מסמכים', 'Games');
  mkdirSync(chosen, { recursive: true });
  writeFileSync(path.join(chosen, 'notes.txt'), 'the player\'s');

  const page = await h.openPage(launcher);
  await page.click('nav button[data-p="settings"]');
  assert.equal(await textOf(page, '#sDir'), old);
  assert.match(await textOf(page, '#sFree'), /^\d+(\.\d)? (GB|MB) פנויים$/);

  h.pickAnswer(chosen);
  const calls = h.zenityCalls().length;
  await page.click('#moveDir');
  const now = path.join(chosen, 'TAVU Game');
  await waitFor(async () => {
    const s = await stateOf(launcher);
    return s.installDir === now && s.progress.state === 'idle';
  }, 'the move');
  assert.equal(h.zenityCalls().length, calls + 1);
  assert.match(h.zenityCalls().at(-1), /--file-selection --directory/);
  assertInstalled(now);
  assert.equal(existsSync(old), false);
  assert.equal(readFileSync(path.join(chosen, 'notes.txt'), 'utf8'), 'the player\'s');
  assert.ok(existsSync(path.join(now, '.tavu-folder.lock')), 'the new folder is locked');
  const s = await stateOf(launcher);
  assert.equal(s.installed, true);
  await page.click('nav button[data-p="home"]');
  await waitText(page, '#mainBtn', /^(שחק|התחבר)$/);
  await page.click('nav button[data-p="settings"]');
  assert.equal(await textOf(page, '#sDir'), now);
  await h.shot(page, 'settings-moved');

  // A choice that would put the game where the player's files are is refused with the launcher's text,
  // and nothing moves: the data folder is the launcher's own.
  h.pickAnswer(path.join(launcher.dataDir, 'TAVU'));
  await page.click('#moveDir');
  await waitText(page, '#dirMsg', "אי אפשר להתקין את המשחק בתוך תיקיית הנתונים של הלאנצ'ר");
  assert.equal((await stateOf(launcher)).installDir, now);
  await page.context().close();

  // A new start uses the recorded folder.
  await kill(launcher);
  launcher = await restart(launcher);
  const again = await stateOf(launcher);
  assert.equal(again.installDir, now);
  assert.equal(again.installed, true);
  launcher.installDir = now;
});

// A second volume: a tmpfs mounted for the test. Where mounts are not allowed (an unprivileged CI runner),
// the test is skipped and the C++ tests cover the copy path with the rename forced to fail.
test('onto a second volume, a launcher killed during the copy loses nothing', async (t) => {
  const mountPoint = path.join(h.dir, 'second-volume');
  mkdirSync(mountPoint, { recursive: true });
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=128m', 'tmpfs', mountPoint], { encoding: 'utf8' });
  if (mounted.status !== 0) {
    t.skip(`a tmpfs cannot be mounted here (${(mounted.stderr || mounted.error?.message || '').trim()})`);
    return;
  }
  try {
    const from = (await stateOf(launcher)).installDir;
    const target = path.join(mountPoint, 'TAVU Game');
    // The move starts; the launcher is killed as soon as the copy is seen under way.
    const started = await local(launcher, 'api/install-folder', { path: mountPoint });
    assert.equal(started.status, 200, started.text);
    let seen = null;
    for (let i = 0; i < 2000; i++) {
      const s = await stateOf(launcher).catch(() => null);
      if (s?.progress?.state === 'moving' && s.progress.done > 0) { seen = s.progress; break; }
      if (s?.progress?.state !== 'moving') break;
    }
    await kill(launcher);
    t.diagnostic(seen ? `killed at ${seen.done} of ${seen.total} bytes` : 'the copy ended before it could be seen');

    launcher = await restart(launcher);
    const s = await stateOf(launcher);
    // Either the move was finished (the copy had been checked) or rolled back: the game is whole where
    // the launcher now says it is, and no partial copy is left in the other place.
    assert.ok(s.installDir === from || s.installDir === target, s.installDir);
    assert.equal(s.installed, true);
    assertInstalled(s.installDir);
    const other = s.installDir === from ? target : from;
    assert.deepEqual(listFiles(other), [], `nothing left in ${other}`);
    assert.equal(existsSync(path.join(launcher.dataDir, 'TAVU', 'move.json')), false);

    // A move that runs to its end moves the game onto the second volume.
    if (s.installDir === from) {
      const r = await local(launcher, 'api/install-folder', { path: mountPoint });
      assert.equal(r.status, 200, r.text);
      await waitFor(async () => {
        const x = await stateOf(launcher);
        return x.installDir === target && x.progress.state === 'idle';
      }, 'the move across volumes');
      assertInstalled(target);
      assert.equal(existsSync(from), false);
    }
  } finally {
    await kill(launcher).catch(() => {});
    spawnSync('umount', ['-l', mountPoint]);
  }
});
