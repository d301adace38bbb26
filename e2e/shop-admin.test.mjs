// The daily shop and the admin console in Chromium against the real launcher and the reference game
// service: the day's grids and prices, the countdown, buying and gifting, and every console action.
//
//   node --test --test-concurrency=1 e2e/        (needs build/linux: launcher, service, testgame)

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import {
  Harness, SERVICE_URL, SERVER_KEY, api, apiOk, devSignIn, devToken, isShown, signInThroughBrowser,
  textOf, tokenOf, waitFor, waitText, writeRelease,
} from './harness.mjs';
import { catalogItems } from '../ui/src/catalog.js';

const h = new Harness('shop-admin');
let launcher;
let page; // the player's page: signed out first, then "Shopper"
let adminPage;
let adminToken;
let friendToken;

const DAY = {
  featured: ['skin.hipster', 'glider.sunset'], // epic 1400 → 1100, uncommon 600 → 500
  daily: ['skin.cop', 'pick.axe', 'skin.boss', 'glider.check'], // epic, uncommon, legendary, uncommon
};

before(async () => {
  h.init();
  const release = writeRelease(path.join(h.dir, 'release'), { 'web/index.html': '<!doctype html>' });
  await h.startService({ demo: release });
  adminToken = await devToken('admin');
  friendToken = await devToken('Friend');
  await apiOk('POST', '/api/admin/shop', { token: adminToken, body: DAY });
  launcher = await h.startLauncher();
  await h.launchBrowser();
  page = await h.openPage(launcher);
  await waitText(page, '#cfState', 'שרת: מחובר');
});

after(() => h.close());

// The cards of a grid as [id, price, small line, name, badge, buttons].
function cards(p, grid) {
  return p.$$eval(`#${grid} .item`, (items) => items.map((c) => [
    c.querySelector('img.model-preview').dataset.preview,
    c.querySelector('.price').textContent,
    c.querySelector('small').textContent,
    c.querySelector('b').textContent,
    c.querySelector('.owned')?.textContent ?? '',
    Array.from(c.querySelectorAll('.acts button'), (b) => b.textContent).join('+'),
  ]));
}

const card = (grid, id) => `#${grid} .item:has(img[data-preview="${id}"])`;

async function openShop(p) {
  await p.evaluate(() => { document.getElementById('shopTimer').textContent = ''; });
  await p.click('nav button[data-p="shop"]');
  await waitText(p, '#shopTimer', /^החנות מתחלפת בעוד/);
}

test('the day\'s grids and prices come from the service', async () => {
  await openShop(page);
  assert.equal(await textOf(page, '#pageTitle'), 'חנות יומית');
  assert.deepEqual(await cards(page, 'featured'), [
    ['skin.hipster', '1,100', 'אפי · סקין', 'ההיפסטר', '', 'קנה+מתנה'],
    ['glider.sunset', '500', 'לא נפוץ · מצנח', 'שקיעה', '', 'קנה+מתנה'],
  ]);
  assert.deepEqual(await cards(page, 'daily'), [
    ['skin.cop', '1,400', 'אפי · סקין', 'השוטר', '', 'קנה+מתנה'],
    ['pick.axe', '600', 'לא נפוץ · מכוש', 'גרזן יער', '', 'קנה+מתנה'],
    ['skin.boss', '2,000', 'אגדי · סקין', 'הבוס', '', 'קנה+מתנה'],
    ['glider.check', '600', 'לא נפוץ · מצנח', 'משבצות', '', 'קנה+מתנה'],
  ]);
  assert.deepEqual(await page.$$eval('#featured .item', (is) => is.map((i) => i.className)), ['item big', 'item big']);
  // Every card gets its drawn preview.
  await page.waitForFunction(() => Array.from(document.querySelectorAll('.sgrid img.model-preview'))
    .every((img) => img.complete && img.naturalWidth > 0), null, { timeout: 60000 });
  await h.shot(page, 'shop-signed-out');
});

test('the countdown to midnight UTC at fixed clock times', async () => {
  const p = await h.openPage(launcher);
  for (const [at, text] of [
    ['2031-03-04T21:30:00Z', 'החנות מתחלפת בעוד 2 שעות ו-30 דקות'],
    ['2031-03-04T23:59:30Z', 'החנות מתחלפת בעוד 0 שעות ו-0 דקות'],
    ['2031-03-05T00:00:00Z', 'החנות מתחלפת בעוד 24 שעות ו-0 דקות'],
  ]) {
    await p.clock.setFixedTime(new Date(at));
    await openShop(p);
    assert.equal(await textOf(p, '#shopTimer'), text, at);
  }
  await p.context().close();
});

test('signed out, buy and gift start the sign-in instead of the dialog', async () => {
  const seen = h.opened().length;
  await page.click(`${card('featured', 'skin.hipster')} [data-buy]`);
  await waitText(page, '#loginTop', 'ממשיכים בדפדפן…');
  await waitFor(() => h.opened().length === seen + 1, 'the sign-in address');
  assert.equal(await isShown(page, '#buyOv'), false);
  // The gift button starts a newer attempt; it is the one that collects the answer.
  const status = await signInThroughBrowser(h, page, launcher, 'Shopper', () =>
    page.click(`${card('daily', 'glider.check')} [data-gift]`));
  assert.equal(status, 'התחברת בהצלחה!');
  await waitText(page, '#uname', 'Shopper');
  assert.equal(await isShown(page, '#buyOv'), false);
  await waitFor(async () => !(await page.isDisabled('#loginTop')), 'the header button back');
  assert.equal(await textOf(page, '#coins'), '2,000');
});

test('buying with enough coins: featured price, owned badge', async () => {
  await openShop(page);
  await page.click(`${card('featured', 'skin.hipster')} [data-buy]`);
  assert.equal(await isShown(page, '#buyOv'), true);
  assert.equal(await textOf(page, '#buyTitle'), 'רכישה');
  assert.equal(await textOf(page, '#buyText'), 'ההיפסטר · 1,100 מטבעות · יש לך 2,000');
  assert.equal(await isShown(page, '#giftRow'), false);
  assert.equal(await isShown(page, '#giftMsgRow'), false);
  await h.shot(page, 'shop-buy-overlay');
  await page.click('#buyYes');
  await waitText(page, '#toast', 'נוסף ללוקר שלך. בחר אותו בלוקר שבמשחק.');
  assert.equal(await isShown(page, '#buyOv'), false);
  assert.equal(await textOf(page, '#coins'), '900');
  await waitFor(async () => (await cards(page, 'featured'))[0][4] === 'בבעלותך', 'the owned badge');
  assert.deepEqual((await cards(page, 'featured'))[0], ['skin.hipster', '1,100', 'אפי · סקין', 'ההיפסטר', 'בבעלותך', 'מתנה']);
  const me = (await apiOk('GET', '/api/me', { token: await tokenOf(page) })).profile;
  assert.equal(me.coins, 900);
  assert.ok(me.owned.includes('skin.hipster'));
});

test('buying with too few coins: the dialog says how many are missing before any click, and confirm is disabled', async () => {
  await page.click(`${card('daily', 'skin.boss')} [data-buy]`);
  assert.equal(await textOf(page, '#buyText'), 'הבוס · 2,000 מטבעות · יש לך 900');
  await waitText(page, '#buyErr', 'חסרים לך 1,100 מטבעות');
  assert.equal(await page.isDisabled('#buyYes'), true);
  assert.equal(await isShown(page, '#buyOv'), true);
  await page.click('#buyNo');
  assert.equal(await isShown(page, '#buyOv'), false);
  assert.equal(await textOf(page, '#coins'), '900');
});

test('a gift: refused for an unknown friend, then sent to a name typed with spaces', async () => {
  const bodies = [];
  page.on('request', (r) => { if (r.url() === `${SERVICE_URL}/api/gift`) bodies.push(r.postDataJSON()); });
  await page.click(`${card('daily', 'glider.check')} [data-gift]`);
  assert.equal(await textOf(page, '#buyTitle'), 'מתנה לחבר');
  assert.equal(await textOf(page, '#buyText'), 'משבצות · 600 מטבעות · יש לך 900');
  assert.equal(await isShown(page, '#giftRow'), true);
  assert.equal(await page.inputValue('#giftTo'), '');
  assert.equal(await textOf(page, '#buyErr'), '', 'no error left from the failed purchase');

  await page.fill('#giftTo', 'Nobody');
  await page.fill('#giftMsg', ' יום הולדת שמח ');
  await page.click('#buyYes');
  await waitText(page, '#buyErr', 'לא נמצא שחקן בשם הזה');
  assert.equal(await isShown(page, '#buyOv'), true);
  assert.equal(await page.inputValue('#giftMsg'), ' יום הולדת שמח ', 'the fields stay as typed');
  await h.shot(page, 'shop-gift-refused');

  await page.fill('#giftTo', '  Friend  ');
  await page.click('#buyYes');
  await waitText(page, '#toast', 'המתנה נשלחה ל-Friend');
  assert.equal(await isShown(page, '#buyOv'), false);
  assert.deepEqual(bodies, [
    { item: 'glider.check', to: 'Nobody', msg: 'יום הולדת שמח' },
    { item: 'glider.check', to: 'Friend', msg: 'יום הולדת שמח' },
  ]);
  assert.equal(await textOf(page, '#coins'), '300');
  const friend = (await apiOk('GET', '/api/me', { token: friendToken })).profile;
  assert.deepEqual(friend.inbox.map((g) => [g.item, g.from, g.msg]), [['glider.check', 'Shopper', 'יום הולדת שמח']]);
  assert.ok(friend.owned.includes('glider.check'));
});

// ---- The admin console ----

const rows = (p, tbody) => p.$$eval(`#${tbody} tr`, (trs) => trs.map((tr) => Array.from(tr.cells, (c) => c.textContent)));

async function openAdmin() {
  // The selects are emptied first: options left from an earlier visit would pass the wait below while
  // the reload is still on its way, and the reload would then undo a choice the test makes.
  await adminPage.evaluate(() => {
    document.getElementById('kUsers').textContent = '–';
    for (const id of ['aF1', 'aF2']) document.getElementById(id).innerHTML = '';
  });
  await adminPage.click('#navAdmin');
  await waitFor(async () => (await textOf(adminPage, '#kUsers')) !== '–', 'the statistics');
  // The shop selects and the news list come after the statistics.
  await waitFor(() => adminPage.$eval('#aF2', (s) => s.options.length > 0), 'the shop selects');
}

// Moves a game server's last report `seconds` into the past, in the service's own database, as if it
// had stopped reporting then; gives the new time of its last report (seconds since 1970).
function ageServer(name, seconds) {
  const db = path.join(h.service.data, 'tavu.db');
  const run = (sql) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', db, sql], { encoding: 'utf8' }).trim();
  run(`UPDATE game_servers SET last_seen = last_seen - ${seconds} WHERE name = '${name}'`);
  return Number(run(`SELECT last_seen FROM game_servers WHERE name = '${name}'`));
}

// Whether each player action is disabled: coins, give, full locker, ban, unban.
const actionsDisabled = () => Promise.all(['#aCoins', '#aGive', '#aFullLocker', '#aBan', '#aUnban']
  .map((sel) => adminPage.isDisabled(sel)));

// Clicks a console button and waits for the toast it shows; gives [text, bad].
async function toastAfter(sel) {
  await adminPage.evaluate(() => { const t = document.getElementById('toast'); t.textContent = ''; t.className = ''; });
  await adminPage.click(sel);
  await waitFor(async () => (await textOf(adminPage, '#toast')) !== '', `a toast after ${sel}`);
  return [await textOf(adminPage, '#toast'), (await adminPage.getAttribute('#toast', 'class')).includes('bad')];
}

test('admin: statistics, servers and recent purchases', async () => {
  adminPage = await h.openPage(launcher);
  await signInThroughBrowser(h, adminPage, launcher, 'admin');
  await waitFor(() => isShown(adminPage, '#navAdmin'), 'the admin button');
  await openAdmin();
  assert.equal(await textOf(adminPage, '#pageTitle'), 'ניהול');
  assert.deepEqual(await rows(adminPage, 'aServers'), [['אין שרתים רשומים']]);

  await apiOk('POST', '/api/game/heartbeat', { key: SERVER_KEY, body: { name: 'eu-1', players: 7, max: 50 } });
  await apiOk('POST', '/api/game/match', {
    key: SERVER_KEY, body: { match: 'm-1', server: 'eu-1', winner: 'Shopper', kills: [{ player: 'Shopper', kills: 3 }] },
  });
  await openAdmin();
  assert.deepEqual(
    await Promise.all(['#kUsers', '#kMatches', '#kSales', '#kCoins'].map((s) => textOf(adminPage, s))),
    ['3', '1', '2', '1,700'],
  );
  assert.deepEqual(await rows(adminPage, 'aServers'), [['eu-1', 'פעיל', '7/50']]);
  assert.equal(await adminPage.getAttribute('#aServers .dot', 'class'), 'dot ok');
  // A server that stopped reporting says since when, with the last count it reported.
  await apiOk('POST', '/api/game/heartbeat', { key: SERVER_KEY, body: { name: 'us-2', players: 37, max: 50 } });
  const seen = ageServer('us-2', 600);
  await openAdmin();
  const hhmm = new Date(seen * 1000).toLocaleTimeString('he-IL', { hour: '2-digit', minute: '2-digit', hour12: false });
  assert.deepEqual(await rows(adminPage, 'aServers'), [['eu-1', 'פעיל', '7/50'], ['us-2', `לא מדווח מאז ${hhmm}`, '37/50 (אחרון)']]);
  assert.equal(await adminPage.getAttribute('#aServers tr:nth-child(2) .dot', 'class'), 'dot bad');
  assert.deepEqual(await rows(adminPage, 'aRecent'), [['Shopper', 'משבצות · מתנה ל-Friend', '600'], ['Shopper', 'ההיפסטר', '1,100']]);
  await h.shot(adminPage, 'admin');

  // The console's columns, and the figures' columns, in a wide and a narrow window.
  const columns = () => adminPage.evaluate(() =>
    ['.adm', '.figs'].map((sel) => getComputedStyle(document.querySelector(sel)).gridTemplateColumns.split(' ').length));
  assert.deepEqual(await columns(), [2, 4]);
  await adminPage.setViewportSize({ width: 900, height: 700 });
  assert.deepEqual(await columns(), [1, 2]);
  await h.shot(adminPage, 'admin-900');
  // The whole console, in a window tall enough to hold it.
  await adminPage.setViewportSize({ width: 900, height: 4200 });
  await h.shot(adminPage, 'admin-900-whole');
  await adminPage.setViewportSize({ width: 1280, height: 2600 });
  await h.shot(adminPage, 'admin-1280-whole');
  await adminPage.setViewportSize({ width: 1280, height: 780 });
});

test('admin: look-up, coins up and down, give, full locker', async () => {
  const shopper = (await apiOk('GET', '/api/admin/user?q=Shopper', { token: adminToken })).user;
  await adminPage.fill('#aUser', '  shopper ');
  await adminPage.click('#aFind');
  // 2000 - 1100 - 600 spent, + 100 for the win and 3 × 10 for the kills.
  await waitText(adminPage, '#aUserInfo', `Shopper · 430 מטבעות · ${shopper.owned.length} פריטים · 1 ניצחונות · #${shopper.id} לפי שם`);

  // A change that would take the balance below zero says that it stopped at zero.
  for (const [delta, coins, said] of [
    ['570', 1000, 'המטבעות עודכנו'], ['-99999', 0, 'המטבעות עודכנו: 0 — לא פחות מאפס'], ['', 0, 'המטבעות עודכנו'],
  ]) {
    await adminPage.fill('#aDelta', delta);
    assert.deepEqual(await toastAfter('#aCoins'), [said, false], `delta ${delta}`);
    await waitText(adminPage, '#aUserInfo', new RegExp(`^Shopper · ${coins.toLocaleString('en-US')} מטבעות · `));
  }
  // A search that finds nobody after one that found Shopper: "עדכן מטבעות" must not reach Shopper.
  const coinsOf = async (id) => (await apiOk('GET', `/api/admin/user?q=${id}`, { token: adminToken })).user.coins;
  const shopperCoins = await coinsOf(shopper.id);
  await adminPage.fill('#aUser', 'ghost_player');
  await adminPage.click('#aFind');
  await waitText(adminPage, '#aUserInfo', 'לא נמצא שחקן');
  await adminPage.fill('#aDelta', '10');
  await adminPage.click('#aCoins', { force: true });
  await adminPage.waitForTimeout(500);
  assert.equal(await coinsOf(shopper.id), shopperCoins, 'the coins went to the player found before');
  assert.deepEqual(await actionsDisabled(), [true, true, true, true, true]);
  assert.equal(await textOf(adminPage, '#aTarget'), 'לא נבחר שחקן');
  await adminPage.fill('#aUser', 'shopper');
  await adminPage.click('#aFind');
  await waitText(adminPage, '#aTarget', `הפעולות על: Shopper · #${shopper.id}`);

  // Any edit of the field lets go of the player shown: the actions are disabled until a look-up finds one.
  const friend = (await apiOk('GET', '/api/admin/user?q=Friend', { token: adminToken })).user;
  await adminPage.fill('#aUser', 'Friend');
  assert.deepEqual(await actionsDisabled(), [true, true, true, true, true]);
  assert.equal(await textOf(adminPage, '#aTarget'), 'לא נבחר שחקן');
  // A look-up that finds nobody leaves nobody to act on: nothing reaches the player found before it.
  await adminPage.click('#aFind');
  await waitText(adminPage, '#aUserInfo', `Friend · ${friend.coins.toLocaleString('en-US')} מטבעות · ${friend.owned.length} פריטים · 0 ניצחונות · #${friend.id} לפי שם`);
  assert.equal(await textOf(adminPage, '#aTarget'), `הפעולות על: Friend · #${friend.id}`);
  assert.deepEqual(await actionsDisabled(), [false, false, false, false, false]);
  await adminPage.fill('#aUser', 'ghost_player');
  await adminPage.click('#aFind');
  await waitText(adminPage, '#aUserInfo', 'לא נמצא שחקן');
  assert.deepEqual(await actionsDisabled(), [true, true, true, true, true]);
  assert.equal(await textOf(adminPage, '#aTarget'), 'לא נבחר שחקן');
  assert.equal((await apiOk('GET', `/api/admin/user?q=${friend.id}`, { token: adminToken })).user.coins, friend.coins);

  // Shopper again, by the id: the actions address that account.
  await adminPage.fill('#aUser', String(shopper.id));
  await adminPage.click('#aFind');
  await waitText(adminPage, '#aTarget', `הפעולות על: Shopper · #${shopper.id}`);
  await adminPage.selectOption('#aItem', 'pick.axe');
  assert.deepEqual(await toastAfter('#aGive'), ['הפריט נשלח', false]);
  assert.deepEqual(await toastAfter('#aGive'), ['לשחקן כבר יש את הפריט הזה', true]);
  const owned = (await apiOk('GET', `/api/admin/user?q=${shopper.id}`, { token: adminToken })).user.owned;
  assert.ok(owned.includes('pick.axe'));
  assert.ok(!(await apiOk('GET', '/api/me', { token: friendToken })).profile.owned.includes('pick.axe'));

  const all = catalogItems().length;
  assert.deepEqual(await toastAfter('#aFullLocker'), [`פול לוקר ניתן לשחקן Shopper · נוספו ${all - owned.length} פריטים`, false]);
  assert.equal(await textOf(adminPage, '#aUserInfo'), `Shopper · ${all} פריטים`);
});

test('admin: ban and unban', async () => {
  const token = await tokenOf(page);
  assert.deepEqual(await toastAfter('#aBan'), ['השחקן נחסם', false]);
  assert.equal((await api('GET', '/api/me', { token })).status, 401, 'a ban ends the sessions');
  assert.deepEqual(await devSignIn('Shopper'), { error: 'banned' });
  await adminPage.fill('#aUser', 'Shopper');
  await adminPage.click('#aFind');
  await waitText(adminPage, '#aUserInfo', /· 1 ניצחונות · חסום · #\d+ לפי שם$/);
  assert.deepEqual(await toastAfter('#aUnban'), ['החסימה בוטלה', false]);
  // The player line follows the action: no "חסום" left, without a new look-up.
  await waitText(adminPage, '#aUserInfo', /· 1 ניצחונות · #\d+ לפי שם$/);
  assert.ok((await devSignIn('Shopper')).token);
});

test('admin: set today\'s shop, a refused shop, and back to the rotation', async () => {
  await openAdmin();
  const daily = () => adminPage.$$eval('#aDaily select', (ss) => ss.map((s) => s.value));
  assert.equal(await adminPage.inputValue('#aF1'), 'skin.hipster');
  assert.equal(await adminPage.inputValue('#aF2'), 'glider.sunset');
  assert.deepEqual(await daily(), DAY.daily);
  // Only priced items are offered.
  assert.equal(await adminPage.$$eval('#aF1 option[value="skin.oxu"]', (o) => o.length), 0);
  assert.equal(await adminPage.$eval('#aF1 option[value="skin.durp"]', (o) => o.textContent), 'דורפ (אפי)');

  await adminPage.selectOption('#aF1', 'skin.durp');
  await adminPage.selectOption('#aF2', 'glider.royal');
  await adminPage.selectOption('#aDaily select >> nth=0', 'pick.scythe');
  await adminPage.click('#aShop');
  await waitText(adminPage, '#aShopMsg', 'החנות של היום נקבעה');
  assert.equal(await adminPage.getAttribute('#aShopMsg', 'class'), 'msg good');
  const set = (await apiOk('GET', '/api/shop')).shop;
  assert.deepEqual([set.featured, set.daily], [['skin.durp', 'glider.royal'], ['pick.scythe', ...DAY.daily.slice(1)]]);
  await openShop(adminPage);
  assert.deepEqual((await cards(adminPage, 'featured')).map((c) => c.slice(0, 2)), [['skin.durp', '1,100'], ['glider.royal', '1,100']]);
  assert.deepEqual((await cards(adminPage, 'daily'))[0].slice(0, 2), ['pick.scythe', '1,400']);

  await openAdmin();
  await adminPage.selectOption('#aF2', 'skin.durp');
  await adminPage.click('#aShop');
  await waitText(adminPage, '#aShopMsg', /^בחנות צריכים להיות 2 פריטים מוצגים/);
  assert.equal(await adminPage.getAttribute('#aShopMsg', 'class'), 'msg bad');

  await adminPage.click('#aShopReset');
  await waitText(adminPage, '#aShopMsg', 'החנות חזרה לסבב האוטומטי');
  const auto = await apiOk('GET', '/api/shop');
  assert.equal(auto.override, false);
  await waitFor(async () => (await adminPage.inputValue('#aF1')) === auto.shop.featured[0], 'the selects reloaded');
  assert.deepEqual(await daily(), auto.shop.daily);
  // Each select of the shop box carries a visible label naming its place, in the shop's own words.
  const labels = await adminPage.$$eval('#aF1, #aF2, #aDaily select', (ss) => ss.map((s) => s.labels[0]?.querySelector('span')?.textContent ?? ''));
  assert.deepEqual(labels, ['מוצג 1', 'מוצג 2', ...auto.shop.daily.map((_, n) => `יומי ${n + 1}`)]);
  assert.equal(auto.shop.daily.length, 6);
});

test('admin: tomorrow\'s shop set ahead of time; the rotation keeps the other days', async () => {
  await openAdmin();
  await waitFor(() => adminPage.$eval('#aShopDay', (s) => s.options.length === 7), 'the seven days');
  assert.equal(await textOf(adminPage, '#aShopDays'), 'כל הימים בסבב האוטומטי');
  const days = (await apiOk('GET', '/api/admin/shop-days', { token: adminToken })).days;
  const tomorrow = days[1].date;
  await adminPage.selectOption('#aShopDay', tomorrow);
  assert.equal(await textOf(adminPage, '#aShop'), 'קבע חנות ליום הזה');
  assert.equal(await adminPage.inputValue('#aF1'), days[1].featured[0]);
  await adminPage.selectOption('#aF1', 'skin.durp');
  await adminPage.click('#aShop');
  const [, m, d] = tomorrow.split('-');
  await waitText(adminPage, '#aShopMsg', `החנות של מחר (${d}.${m}) נקבעה`);
  await waitText(adminPage, '#aShopDays', `נקבעו ידנית: מחר (${d}.${m})`);
  assert.match(await adminPage.$eval('#aShopDay', (s) => s.options[1].textContent), /· נקבעה ידנית$/);
  const after = (await apiOk('GET', '/api/admin/shop-days', { token: adminToken })).days;
  assert.deepEqual(after.map((x) => x.manual), [false, true, false, false, false, false, false]);
  assert.equal(after[1].featured[0], 'skin.durp');
  // Today's shop is untouched.
  assert.equal((await apiOk('GET', '/api/shop')).override, false);
  await h.shot(adminPage, 'admin-shop-ahead');
  // Back to the rotation for that day.
  await adminPage.click('#aShopReset');
  await waitText(adminPage, '#aShopDays', 'כל הימים בסבב האוטומטי');
});

test('admin: news published shows on the home page, then deleted', async () => {
  const title = 'עדכון 1.2';
  const body = 'מפה חדשה <b>ושלל</b> & "עוד"';
  await adminPage.fill('#aNewsT', title);
  await adminPage.fill('#aNewsB', body);
  assert.deepEqual(await toastAfter('#aNews'), ['פורסם', false]);
  assert.equal(await adminPage.inputValue('#aNewsT'), '');
  assert.equal(await adminPage.inputValue('#aNewsB'), '');
  await waitFor(async () => (await adminPage.$$eval('#aNewsList span', (s) => s.map((x) => x.textContent))).includes(title), 'the news row');
  // The service refresh has run: the home page lists it first, as text.
  await waitText(adminPage, '#news article:first-child b', title);
  assert.equal(await textOf(adminPage, '#news article:first-child p'), body);
  assert.equal(await adminPage.$$eval('#news article p b', (b) => b.length), 0);

  // An empty title is refused by the service; the fields are emptied all the same.
  await adminPage.fill('#aNewsB', 'בלי כותרת');
  assert.deepEqual(await toastAfter('#aNews'), ['חסרה כותרת', true]);
  assert.equal(await adminPage.inputValue('#aNewsB'), '');

  // An entry is edited in place: its text fills the fields, "שמור" stores it under the same id.
  const id = (await apiOk('GET', '/api/news')).news.find((n) => n.title === title).id;
  await adminPage.click(`#aNewsList [data-editnews="${id}"]`);
  assert.equal(await adminPage.inputValue('#aNewsT'), title);
  assert.equal(await adminPage.inputValue('#aNewsB'), body);
  assert.equal(await textOf(adminPage, '#aNews'), 'שמור');
  const edited = 'עדכון 1.2.1';
  await adminPage.fill('#aNewsT', edited);
  assert.deepEqual(await toastAfter('#aNews'), ['נשמר', false]);
  assert.equal(await textOf(adminPage, '#aNews'), 'פרסם');
  const after = (await apiOk('GET', '/api/news')).news.find((n) => n.id === id);
  assert.deepEqual([after.title, after.body], [edited, body]);
  await waitText(adminPage, '#news article:first-child b', edited);

  await adminPage.click(`#aNewsList [data-delnews="${id}"]`);
  await waitFor(async () => !(await adminPage.$$eval('#aNewsList span', (s) => s.map((x) => x.textContent))).includes(edited), 'the row gone');
  assert.ok(!(await apiOk('GET', '/api/news')).news.some((n) => n.id === id));
});

test('admin: the audit log, paged by the service, filtered by player and by action', async () => {
  // More records than one page holds.
  const friend = (await apiOk('GET', '/api/admin/user?q=Friend', { token: adminToken })).user;
  for (let i = 0; i < 20; i++) await apiOk('POST', '/api/admin/coins', { token: adminToken, body: { user: friend.id, delta: 1 } });
  await openAdmin();
  // The console opens on the newest page of every action. A table from an earlier load (a refresh may
  // have run while the changes were made) is there until the console's own load replaces it.
  const newest = ['admin', 'מטבעות', `Friend #${friend.id}`,
    `${(friend.coins + 19).toLocaleString('en-US')} → ${(friend.coins + 20).toLocaleString('en-US')}`];
  await waitFor(async () => {
    const shown = await rows(adminPage, 'aLog');
    return shown.length === 20 && JSON.stringify(shown[0].slice(1)) === JSON.stringify(newest);
  }, 'the first page, newest first');
  assert.equal(await isShown(adminPage, '#aLogMore'), true);
  await adminPage.click('#aLogMore');
  await waitFor(async () => (await rows(adminPage, 'aLog')).length > 20, 'the next page appended');

  const shopper = (await apiOk('GET', '/api/admin/user?q=Shopper', { token: adminToken })).user;
  await adminPage.fill('#aLogUser', 'shopper');
  await adminPage.selectOption('#aLogAction', 'coins');
  await adminPage.click('#aLogShow');
  await waitFor(async () => (await rows(adminPage, 'aLog')).length === 3, 'the player\'s coin changes');
  const got = (await rows(adminPage, 'aLog')).map((r) => r.slice(1));
  assert.deepEqual(got, [
    ['admin', 'מטבעות', `Shopper #${shopper.id}`, '0 → 0'],
    ['admin', 'מטבעות', `Shopper #${shopper.id}`, '1,000 → 0'],
    ['admin', 'מטבעות', `Shopper #${shopper.id}`, '430 → 1,000'],
  ]);
  assert.equal(await isShown(adminPage, '#aLogMore'), false);
  await adminPage.selectOption('#aLogAction', 'ban');
  await adminPage.click('#aLogShow');
  await waitFor(async () => (await rows(adminPage, 'aLog')).length === 2, 'the ban and the unban');
  assert.deepEqual((await rows(adminPage, 'aLog')).map((r) => r[4]), ['חסום → פעיל', 'פעיל → חסום']);
  await adminPage.fill('#aLogUser', 'ghost_player');
  await adminPage.click('#aLogShow');
  await waitText(adminPage, '#aLogMsg', 'אין פעולות ביומן');
  assert.deepEqual(await rows(adminPage, 'aLog'), []);
});

test('admin: maintenance on shows the banner, off hides it', async () => {
  await adminPage.fill('#aMaintMsg', 'שדרוג שרתים');
  assert.deepEqual(await toastAfter('#aMaintOn'), ['מצב תחזוקה פעיל', false]);
  // Players are turned away meanwhile.
  const r = await api('POST', '/api/buy', { token: friendToken, body: { item: 'pick.axe' } });
  assert.deepEqual([r.status, r.body.error], [503, 'השרת בתחזוקה: שדרוג שרתים']);
  await adminPage.reload();
  await waitText(adminPage, '#maint', 'תחזוקה: שדרוג שרתים');
  assert.equal(await isShown(adminPage, '#maint'), true);
  await h.shot(adminPage, 'home-maintenance');

  await openAdmin();
  assert.equal(await adminPage.inputValue('#aMaintMsg'), 'שדרוג שרתים');
  assert.deepEqual(await toastAfter('#aMaintOff'), ['מצב תחזוקה כבוי', false]);
  await adminPage.reload();
  await waitText(adminPage, '#cfState', 'שרת: מחובר');
  await waitFor(async () => (await textOf(adminPage, '#uname')) === 'admin', 'the admin signed in');
  assert.equal(await isShown(adminPage, '#maint'), false);
  assert.deepEqual(adminPage.errors ?? [], []);
  assert.deepEqual(page.errors ?? [], []);
});
