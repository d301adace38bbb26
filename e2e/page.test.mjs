// The launcher page in Chromium against the real launcher and the reference game service: the start
// sequence, sign-in through the default browser, the profile, installing from the play bar, playing,
// the in-game name, uninstalling, the narrow window's top bar and signing out.
//
//   node --test --test-concurrency=1 e2e/        (needs build/linux: launcher, service, testgame)

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import {
  Harness, SERVICE_URL, SERVER_KEY, api, apiOk, devToken, isShown, installedFiles, listFiles, noise, signInThroughBrowser,
  textOf, tokenOf, waitFor, waitText, writeRelease,
} from './harness.mjs';

const h = new Harness('page');
let launcher;
let page;
let manifest;
let releaseDir;
let adminToken;
const launcherVersion = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8')).version;

const BAD_NAME = 'אנגלית, מספרים ו-_ בלבד (3–16)';

before(async () => {
  h.init();
  releaseDir = writeRelease(path.join(h.dir, 'release'), {
    'web/index.html': '<!doctype html><title>TAVU</title>',
    'data/pak0.bin': noise(3_000_000, 7),
  });
  await h.startService({ demo: releaseDir });
  manifest = await apiOk('GET', '/game/manifest.json');
  adminToken = await devToken('admin');
  launcher = await h.startLauncher();
  await h.launchBrowser();
});

after(() => h.close());

// Logs the page's requests in order: "METHOD url".
function recordRequests(context) {
  const log = [];
  context.on('request', (r) => log.push(`${r.method()} ${r.url()}`));
  return log;
}

const sizeMB = (bytes) => `${(Math.round(bytes / 100_000) / 10).toFixed(1)} MB`;

test('start sequence: launcher state, then the service, then a check', async () => {
  let log;
  page = await h.openPage(launcher, { before: (ctx) => { log = recordRequests(ctx); } });
  await waitText(page, '#stTitle', `הורדה של ${sizeMB(manifest.total)}`);
  assert.equal(await textOf(page, '#mainBtn'), 'התקן');
  const first = (re) => log.findIndex((l) => re.test(l));
  const state = first(/^GET http:\/\/127\.0\.0\.1:\d+\/api\/state$/);
  const news = first(new RegExp(`^GET ${SERVICE_URL}/api/news$`));
  const check = first(/^POST http:\/\/127\.0\.0\.1:\d+\/api\/check$/);
  assert.ok(state >= 0 && news > state && check > news, `order: ${log.join(' | ')}`);
  assert.equal(first(/\/api\/me$/), -1, 'no profile request without a token');

  assert.equal(await textOf(page, '#cfState'), 'שרת: מחובר');
  assert.equal(await page.getAttribute('#cfDot', 'class'), 'dot ok');
  assert.equal(await textOf(page, '#gsState'), 'שרת משחקים: התחבר כדי לראות');
  assert.equal(await textOf(page, '#verLine'), `לאנצ'ר ${launcherVersion} · המשחק לא מותקן`);
  assert.equal(await textOf(page, '#news article b'), 'ברוכים הבאים ל-TAVU!');
  assert.equal(await isShown(page, '#loginTop'), true);
  for (const sel of ['#userBox', '#coinsBox', '#profileBox', '#navAdmin', '#maint', '#loginErr', '#prog']) {
    assert.equal(await isShown(page, sel), false, `${sel} hidden`);
  }
  await h.shot(page, 'home-signed-out');
});

test('sign-in from the header button through the finishing page', async () => {
  await apiOk('POST', '/api/game/heartbeat', { key: SERVER_KEY, body: { name: 'eu-1', players: 7, max: 50 } });
  const loginContent = await page.innerHTML('#loginTop');
  const status = await signInThroughBrowser(h, page, launcher, 'Noa', async () => {
    await page.click('#loginTop');
    // While the browser sign-in runs, the header button waits.
    await waitText(page, '#loginTop', 'ממשיכים בדפדפן…');
    assert.equal(await page.isDisabled('#loginTop'), true);
  });
  assert.equal(status, 'התחברת בהצלחה!');
  await waitText(page, '#uname', 'Noa');
  await waitText(page, '#toast', 'התחברת!');
  assert.equal(await isShown(page, '#loginTop'), false);
  assert.equal(await page.isDisabled('#loginTop'), false);
  assert.equal(await page.innerHTML('#loginTop'), loginContent, 'the button got its content back');
  for (const sel of ['#userBox', '#coinsBox', '#profileBox']) assert.equal(await isShown(page, sel), true, sel);
  assert.equal(await isShown(page, '#navAdmin'), false, 'not an admin');
  assert.equal(await textOf(page, '#coins'), '2,000');
  assert.equal(await textOf(page, '#gsState'), 'שרת משחקים: 7 מחוברים');
  assert.equal(await page.getAttribute('#gsDot', 'class'), 'dot ok');
  // The play bar now knows the player is signed in (not installed yet: still "התקן").
  assert.equal(await textOf(page, '#mainBtn'), 'התקן');
  const token = await tokenOf(page);
  assert.equal((await apiOk('GET', '/api/me', { token })).profile.name, 'Noa');
});

test('profile: grouped coins, wins and kills, gifts including an unknown item', async () => {
  await apiOk('POST', '/api/admin/shop', {
    token: adminToken,
    body: { featured: ['skin.hipster', 'glider.sunset'], daily: ['glider.check', 'pick.axe', 'skin.cop', 'skin.boss'] },
  });
  await apiOk('POST', '/api/game/match', {
    key: SERVER_KEY, body: { match: 'm-1', server: 'eu-1', winner: 'Noa', kills: [{ player: 'Noa', kills: 3 }] },
  });
  await apiOk('POST', '/api/gift', { token: adminToken, body: { item: 'glider.check', to: 'Noa', msg: 'תהנה!' } });
  const user = (await apiOk('GET', '/api/admin/user?q=Noa', { token: adminToken })).user;
  await apiOk('POST', '/api/admin/coins', { token: adminToken, body: { user: user.id, delta: 12345 - user.coins } });

  // The catalog may lose an item that someone was already given; the service then names an id the
  // page does not know. Add such a gift to the real reply.
  await page.route(`${SERVICE_URL}/api/me`, async (route) => {
    const res = await route.fetch();
    const json = await res.json();
    json.profile.inbox.push({ item: 'skin.retired', from: 'admin', msg: '' });
    await route.fulfill({ response: res, json });
  });
  await page.reload();
  await waitText(page, '#coins', '12,345');
  const me = (await apiOk('GET', '/api/me', { token: await tokenOf(page) })).profile;
  assert.equal(await textOf(page, '#pWins'), '1');
  assert.equal(await textOf(page, '#pKills'), '3');
  assert.equal(await textOf(page, '#pItems'), String(me.owned.length));
  assert.ok(me.owned.includes('glider.check'));
  const gifts = await page.$$eval('#inbox .news article', (as) =>
    as.map((a) => [a.querySelector('.when').textContent, a.querySelector('b').textContent, a.querySelector('p').textContent]));
  assert.deepEqual(gifts, [
    ['מתנה', 'משבצות', 'מאת admin · "תהנה!"'],
    ['מתנה', 'skin.retired', 'מאת admin'],
  ]);
  await page.unroute(`${SERVICE_URL}/api/me`);
  await h.shot(page, 'home-signed-in');
});

test('install from the play bar: the progress bar moves, then "שחק"', async () => {
  const total = manifest.total;
  h.tap.resetBlobCount();
  const holds = [h.tap.holdBlobsAt(Math.floor(total * 0.3)), h.tap.holdBlobsAt(Math.floor(total * 0.7))];
  const paths = manifest.files.map((f) => f.path);
  const widths = [];
  try {
    await page.click('#mainBtn');
    for (const hold of holds) {
      const pct = Math.floor((hold.at / total) * 100);
      await waitText(page, '#stTitle', `מוריד ${pct}% · ${sizeMB(hold.at)} מתוך ${sizeMB(total)}`);
      assert.equal(await textOf(page, '#mainBtn'), 'מוריד…');
      assert.equal(await page.isDisabled('#mainBtn'), true);
      assert.equal(await isShown(page, '#prog'), true);
      widths.push(await page.$eval('#prog > div', (d) => d.style.width));
      const sub = await textOf(page, '#stSub');
      // The line names one file of the release, and with parallel transfers how many more are in flight.
      const named = sub.split(' · ').pop().replace(/ ועוד (קובץ אחד|\d+ קבצים)$/, '');
      assert.ok(paths.includes(named), `sub line: ${sub}`);
      if (widths.length === 1) await h.shot(page, 'home-installing');
      hold.release();
    }
  } finally {
    for (const hold of holds) hold.release();
  }
  // The bar's width follows the percentage, and moved between the two stops.
  assert.deepEqual(widths, holds.map((hold) => `${Math.floor((hold.at / total) * 100)}%`));
  assert.notEqual(widths[0], widths[1]);
  await waitText(page, '#mainBtn', 'שחק');
  assert.equal(await textOf(page, '#stTitle'), 'ההורדה הסתיימה. אפשר לשחק.');
  assert.equal(await isShown(page, '#prog'), false);
  assert.equal(await textOf(page, '#verLine'), `לאנצ'ר ${launcherVersion} · משחק ${manifest.version}`);
  assert.deepEqual(await page.$$eval('#verLine bdi', (b) => b.map((x) => x.textContent)), [launcherVersion, manifest.version]);
  const installed = installedFiles(launcher.installDir);
  assert.deepEqual(installed, paths.slice().sort());
  for (const p of paths) {
    assert.ok(readFileSync(path.join(launcher.installDir, p)).equals(readFileSync(path.join(releaseDir, p))), p);
  }
});

test('play starts the game with the sign-in token', async () => {
  const played = path.join(launcher.installDir, 'played.txt');
  assert.equal(existsSync(played), false);
  await page.click('#mainBtn');
  const token = await tokenOf(page);
  assert.ok(token);
  assert.equal(await waitFor(() => existsSync(played) && readFileSync(played, 'utf8'), 'played.txt'), token);
  // The test game ends at once: the title says it opened, or that it runs, and then no longer.
  await waitText(page, '#stTitle', /^(המשחק נפתח בחלון נפרד…|המשחק פועל|ההורדה הסתיימה\. אפשר לשחק\.)$/);
  await waitText(page, '#mainBtn', 'שחק');
});

test('name change: refused by the page, refused by the service, accepted', async () => {
  await page.click('nav button[data-p="settings"]');
  assert.equal(await textOf(page, '#pageTitle'), 'הגדרות');
  assert.equal(await page.inputValue('#newName'), 'Noa');
  assert.equal(await textOf(page, '#sDir'), launcher.installDir);
  assert.equal(await page.inputValue('#sWorker'), SERVICE_URL);
  const sent = [];
  page.on('request', (r) => { if (r.url() === `${SERVICE_URL}/api/name` && r.method() === 'POST') sent.push(r.postDataJSON()); });

  for (const name of ['ab', 'a-b', 'two words', 'שלום_לך', '  x  ', 'Noa!']) {
    await page.$eval('#nameMsg', (el) => { el.textContent = ''; el.className = 'msg'; });
    await page.fill('#newName', name);
    await page.click('#saveName');
    await waitText(page, '#nameMsg', BAD_NAME);
    assert.equal(await page.getAttribute('#nameMsg', 'class'), 'msg bad', name);
  }
  assert.deepEqual(sent, [], 'no request for a name the page refuses');

  await page.fill('#newName', '  admin  ');
  await page.click('#saveName');
  await waitText(page, '#nameMsg', 'השם הזה כבר תפוס');
  assert.equal(await page.getAttribute('#nameMsg', 'class'), 'msg bad');
  assert.deepEqual(sent, [{ name: 'admin' }]);

  await page.fill('#newName', ' Noa_2 ');
  await page.click('#saveName');
  await waitText(page, '#nameMsg', 'השם עודכן');
  assert.equal(await page.getAttribute('#nameMsg', 'class'), 'msg good');
  assert.equal(await textOf(page, '#uname'), 'Noa_2');
  await h.shot(page, 'settings');
});

test('uninstall asks twice, and the mark survives a page switch', async () => {
  assert.ok(listFiles(launcher.installDir).includes('Game.exe'));
  await page.click('#uninstall');
  assert.equal(await textOf(page, '#uninstall'), 'לחץ שוב לאישור');
  assert.ok(listFiles(launcher.installDir).includes('Game.exe'), 'one click removes nothing');
  await page.click('nav button[data-p="shop"]');
  await page.click('nav button[data-p="home"]');
  await page.click('nav button[data-p="settings"]');
  assert.equal(await textOf(page, '#uninstall'), 'לחץ שוב לאישור');
  await page.click('#uninstall');
  await waitText(page, '#pageTitle', 'בית');
  await waitText(page, '#stTitle', `הורדה של ${sizeMB(manifest.total)}`);
  assert.equal(await textOf(page, '#mainBtn'), 'התקן');
  assert.equal(await textOf(page, '#verLine'), `לאנצ'ר ${launcherVersion} · המשחק לא מותקן`);
  assert.equal(await textOf(page, '#uninstall'), 'הסר התקנה');
  assert.equal(await page.getAttribute('#uninstall', 'data-sure'), null);
  assert.deepEqual(listFiles(launcher.installDir), []);
});

test('a narrow window turns the sidebar into a bar across the top', async () => {
  const sidebar = () => page.$eval('aside', (a) => {
    const r = a.getBoundingClientRect();
    return { display: getComputedStyle(a).display, width: r.width, top: r.top, direction: getComputedStyle(a).flexDirection };
  });
  assert.deepEqual(await sidebar(), { display: 'flex', width: 232, top: 0, direction: 'column' });
  for (const [width, column] of [[980, false], [900, false], [981, true]]) {
    await page.setViewportSize({ width, height: 700 });
    const s = await sidebar();
    assert.equal(s.direction === 'column', column, `width ${width}`);
    assert.equal(s.width, column ? 232 : width, `width ${width}`);
  }
  await page.setViewportSize({ width: 900, height: 700 });
  await h.shot(page, 'home-900');
  await page.setViewportSize({ width: 1280, height: 780 });
  assert.equal((await sidebar()).width, 232);
});

test('a 401 from the service signs the page out at the next refresh', async () => {
  // A page of its own with a controllable clock, so the 30-second refresh can be brought forward.
  const p = await h.openPage(launcher, { before: (ctx) => ctx.clock.install() });
  await waitText(p, '#stTitle', `הורדה של ${sizeMB(manifest.total)}`);
  await signInThroughBrowser(h, p, launcher, 'Tal', () => p.click('#loginTop'));
  await waitText(p, '#uname', 'Tal');
  // The sign-in's own refresh has ended (its last call, the game servers, answered), so the 401 below can only
  // come from the timer's refresh.
  await waitText(p, '#gsState', /^שרת משחקים: (כבוי|\d+ מחוברים)$/);
  const token = await tokenOf(p);
  assert.equal((await api('POST', '/api/logout', { token, body: {} })).status, 200);

  let news = 0;
  p.on('request', (r) => { if (r.url() === `${SERVICE_URL}/api/news`) news++; });
  await p.clock.fastForward(30_000);
  await waitFor(() => isShown(p, '#loginTop'), 'the signed-out header');
  assert.equal(news, 1, 'one refresh');
  assert.equal(await tokenOf(p), null);
  for (const sel of ['#userBox', '#coinsBox', '#profileBox']) assert.equal(await isShown(p, sel), false, sel);
  assert.equal(await textOf(p, '#gsState'), 'שרת משחקים: התחבר כדי לראות');
  // Signed out, the 30-second timer leaves the service alone.
  await p.clock.fastForward(30_000);
  await p.waitForTimeout(300);
  assert.equal(news, 1);
  await p.context().close();
});

test('logout signs out here and at the service', async () => {
  await page.click('nav button[data-p="home"]');
  const token = await tokenOf(page);
  assert.equal((await api('GET', '/api/me', { token })).status, 200);
  await page.click('#logoutBtn');
  await waitFor(() => isShown(page, '#loginTop'), 'the sign-in button');
  assert.equal(await tokenOf(page), null);
  for (const sel of ['#userBox', '#coinsBox', '#profileBox', '#navAdmin']) assert.equal(await isShown(page, sel), false, sel);
  assert.equal((await api('GET', '/api/me', { token })).status, 401);
  assert.deepEqual(page.errors ?? [], []);
});
