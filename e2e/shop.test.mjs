// The shop, the 3D view and the locker in Chromium against the real launcher and the reference game
// service: the first load without three.js on the page's thread, skeleton cards until each picture is
// in (never an empty or broken image), the struck full price of a discount, featured cards larger than
// daily ones, the buy dialog's 3D view turned with the mouse and the keyboard, the page drawing its own
// pictures where no worker can, and the locker of what a player owns. Screenshots at 800, 1280 and
// 1920 px.
//
//   flock /tmp/tavu-8787.lock node --test e2e/shop.test.mjs     (needs build/linux)

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  Harness, apiOk, devToken, firstLoadScripts, isShown, textOf, waitFor, waitText, writeRelease,
} from './harness.mjs';

const h = new Harness('shop');
let launcher;
let adminToken;
let playerToken; // owns a few items besides the free ones
let shopperToken; // owns only the free items: every shop card has "קנה"

const DAY = {
  featured: ['skin.hipster', 'glider.sunset'], // epic 1400 → 1100, uncommon 600 → 500
  daily: ['skin.cop', 'pick.axe', 'skin.boss', 'glider.check', 'skin.kid.gold', 'pick.neon'],
};
// Given by the owner, on top of what every new player has (four skins, the default pickaxe and glider).
const OWNED = ['glider.dragon', 'skin.cop', 'pick.axe', 'skin.cop.neon', 'pick.ice'];

before(async () => {
  h.init();
  const release = writeRelease(path.join(h.dir, 'release'), { 'web/index.html': '<!doctype html><title>TAVU</title>' });
  await h.startService({ demo: release });
  adminToken = await devToken('admin');
  await apiOk('POST', '/api/admin/shop', { token: adminToken, body: DAY });
  shopperToken = await devToken('Shopper');
  playerToken = await devToken('Lockey');
  const player = (await apiOk('GET', '/api/admin/user?q=Lockey', { token: adminToken })).user;
  for (const item of OWNED) await apiOk('POST', '/api/admin/give', { token: adminToken, body: { user: player.id, item } });
  launcher = await h.startLauncher();
  await h.launchBrowser();
});

after(() => h.close());

/** A page of its own, signed in with `token` from the first load on (none: signed out). */
function open({ token = shopperToken, ...rest } = {}) {
  return h.openConnected(launcher, { token, ...rest });
}

async function openShop(page) {
  await page.click('nav button[data-p="shop"]');
  await waitText(page, '#shopTimer', /^החנות מתחלפת בעוד/);
}

const allPictures = (page, scope = '.sgrid') => page.waitForFunction((s) => {
  const imgs = [...document.querySelectorAll(`${s} img.model-preview`)];
  return imgs.length > 0 && imgs.every((i) => i.classList.contains('ready') && i.complete && i.naturalWidth > 0);
}, scope, { timeout: 120000 });


/** Waits until the dialog's 3D view has drawn a frame after `after` frames; gives the frame count. */
async function viewFrame(page, host, after = 0) {
  const handle = await page.waitForFunction(({ host, after }) => {
    const c = document.querySelector(`${host} canvas`);
    const n = Number(c?.dataset.frames ?? 0);
    return document.querySelector(host).classList.contains('live') && n > after ? n : 0;
  }, { host, after }, { timeout: 60000 });
  return handle.jsonValue();
}

// One page serves the first load, the prices and sizes, and the buy dialog: each new page draws every
// picture again (in software WebGL, here), which is most of these tests' time.
let shopPage;

test('the first load carries no three.js on the page\'s thread and under 150 KB of script', async () => {
  shopPage = await open({ width: 1280, height: 900 });
  const first = await firstLoadScripts(shopPage);
  const bytes = first.reduce((n, [, b]) => n + b, 0);
  assert.ok(bytes > 0 && bytes < 150 * 1024, `the first load ran ${bytes} bytes of script: ${JSON.stringify(first)}`);
  assert.equal(await shopPage.evaluate(() => window.__THREE__), undefined, 'three.js on the page after the first load');
  // The shop's pictures are drawn in the worker: still none on the page.
  await openShop(shopPage);
  await allPictures(shopPage);
  assert.equal(await shopPage.evaluate(() => window.__THREE__), undefined, 'three.js on the page after the shop\'s pictures');
});

test('skeleton cards until each picture is in: never an empty or broken image, nor its alternative text', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  const page = await open({
    before: async (ctx) => {
      // The cop's model comes late and the boss's never: their cards wait, and one stays without a picture.
      await ctx.route('**/models/cop.txt', async (route) => { await held; await route.continue(); });
      await ctx.route('**/models/boss.txt', (route) => route.fulfill({ status: 404, body: 'gone' }));
      // Every frame, every card picture that is visible must be a whole, decoded picture.
      await ctx.addInitScript(() => {
        window.__bad = [];
        const look = () => {
          for (const img of document.querySelectorAll('img.model-preview, .view3d img')) {
            if (img.getClientRects().length === 0) continue;
            if (getComputedStyle(img).visibility !== 'visible') continue;
            if (!(img.complete && img.naturalWidth > 0)) window.__bad.push(`${img.dataset.preview ?? img.id} (${img.getAttribute('src') ? 'loading' : 'no picture'}, alt "${img.alt}")`);
          }
          requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      });
    },
  });
  await openShop(page);
  const cop = '#daily .item:has(img[data-preview="skin.cop"])';
  const boss = '#daily .item:has(img[data-preview="skin.boss"])';
  // The others come in while the cop waits; the boss fails.
  await page.waitForFunction(() => [...document.querySelectorAll('.sgrid img.model-preview')]
    .filter((i) => !['skin.cop', 'skin.boss'].includes(i.dataset.preview))
    .every((i) => i.classList.contains('ready')), null, { timeout: 120000 });
  await page.waitForFunction((s) => document.querySelector(`${s} img`).classList.contains('failed'), boss, { timeout: 60000 });
  const look = (card) => page.$eval(card, (c) => {
    const img = c.querySelector('img.model-preview');
    const skel = c.querySelector('.skel');
    return {
      picture: getComputedStyle(img).visibility,
      skeleton: getComputedStyle(skel).display !== 'none' && skel.getClientRects().length > 0,
      frame: getComputedStyle(skel).borderTopStyle,
    };
  });
  assert.deepEqual(await look(cop), { picture: 'hidden', skeleton: true, frame: 'none' }, 'waiting: the skeleton');
  assert.deepEqual(await look(boss), { picture: 'hidden', skeleton: true, frame: 'dashed' }, 'failed: an empty dashed frame');
  assert.equal(await page.$eval(`${boss} img`, (i) => i.alt), 'תצוגת הפריט לא נטענה', 'the failure is still named for screen readers');
  await h.shot(page, 'skeletons-1280');
  release();
  await page.waitForFunction((s) => document.querySelector(`${s} img`).classList.contains('ready'), cop, { timeout: 120000 });
  assert.deepEqual(await look(cop), { picture: 'visible', skeleton: false, frame: 'none' });
  assert.deepEqual(await page.evaluate(() => window.__bad), []);
  await page.context().close();
});

test('a discount shows the full price struck through; featured cards are larger than daily ones and fill their row', async () => {
  const page = shopPage;
  const prices = await page.$$eval('.sgrid .item', (items) => items.map((c) => {
    const was = c.querySelector('.was');
    return [
      c.querySelector('img').dataset.preview,
      was ? was.textContent : null,
      was ? getComputedStyle(was).textDecorationLine : null,
      c.querySelector('.price').textContent,
    ];
  }));
  assert.deepEqual(prices, [
    ['skin.hipster', 'במקום 1,400', 'line-through', '1,100'],
    ['glider.sunset', 'במקום 600', 'line-through', '500'],
    ['skin.cop', null, null, '1,400'],
    ['pick.axe', null, null, '600'],
    ['skin.boss', null, null, '2,000'],
    ['glider.check', null, null, '600'],
    ['skin.kid.gold', null, null, '2,000'],
    ['pick.neon', null, null, '2,000'],
  ]);
  assert.equal(await page.$eval('#featured .was .sr', (s) => s.getClientRects()[0].width <= 1), true, 'the word for screen readers only');
  for (const width of [1280, 1920]) {
    await page.setViewportSize({ width, height: 900 });
    const box = (sel) => page.$$eval(sel, (els) => els.map((e) => {
      const r = e.getBoundingClientRect();
      return { w: r.width, h: r.height };
    }));
    const [grid] = await box('#featured');
    const featured = await box('#featured .item');
    const daily = await box('#daily .item');
    for (const f of featured) {
      assert.ok(f.w > daily[0].w * 1.5, `${width}px: featured ${f.w} px wide, daily ${daily[0].w}`);
      assert.ok(f.h > daily[0].h, `${width}px: featured ${f.h} px high, daily ${daily[0].h}`);
    }
    const used = featured.reduce((n, f) => n + f.w, 0) + 12 * (featured.length - 1);
    assert.ok(used > grid.w * 0.98, `${width}px: the featured row uses ${used} of ${grid.w} px`);
    await allPictures(page);
    await h.shot(page, `shop-${width}`);
  }
  await page.setViewportSize({ width: 800, height: 900 });
  await h.shot(page, 'shop-800');
  await page.setViewportSize({ width: 1280, height: 900 });
});

test('the buy dialog shows the item in 3D, turned by dragging and by the arrow keys', async () => {
  const page = shopPage;
  await page.click('#daily .item:has(img[data-preview="skin.boss"]) button[data-buy]');
  let frames = await viewFrame(page, '#buyView');
  const canvas = page.locator('#buyView canvas');
  assert.equal(await canvas.getAttribute('aria-label'), 'הבוס בתלת־ממד: גרור או השתמש בחיצים כדי לסובב');
  assert.equal(await canvas.getAttribute('data-turn'), '0,0');
  const still = await canvas.screenshot();

  // Dragging across turns it.
  const r = await canvas.boundingBox();
  await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
  await page.mouse.down();
  await page.mouse.move(r.x + r.width / 2 + 90, r.y + r.height / 2, { steps: 6 });
  await page.mouse.up();
  frames = await viewFrame(page, '#buyView', frames);
  const dragged = await canvas.screenshot();
  const turn = (await canvas.getAttribute('data-turn')).split(',').map(Number);
  assert.ok(turn[0] > 30 && turn[0] < 90, `turned by the drag: ${turn}`);
  assert.notDeepEqual(dragged, still, 'the picture changed with the drag');
  assert.equal(await page.evaluate(() => document.activeElement.tagName), 'CANVAS', 'the view has the focus');

  // The keyboard: 15° a press; Home turns it back to the first picture.
  await page.keyboard.press('ArrowLeft');
  frames = await viewFrame(page, '#buyView', frames);
  assert.equal(await canvas.getAttribute('data-turn'), `${turn[0] - 15},0`);
  assert.notDeepEqual(await canvas.screenshot(), dragged);
  await page.keyboard.press('ArrowDown');
  frames = await viewFrame(page, '#buyView', frames);
  assert.equal(await canvas.getAttribute('data-turn'), `${turn[0] - 15},15`);
  await page.keyboard.press('Home');
  frames = await viewFrame(page, '#buyView', frames);
  assert.equal(await canvas.getAttribute('data-turn'), '0,0');
  await page.evaluate(() => document.activeElement.blur()); // the focus ring is part of the element's picture
  assert.deepEqual(await canvas.screenshot(), still, 'the same picture as at the start');

  // Tab reaches the view from the dialog's buttons, and Escape still closes the dialog.
  await page.focus('#buyYes');
  for (let i = 0; i < 4 && (await page.evaluate(() => document.activeElement.tagName)) !== 'CANVAS'; i++) {
    await page.keyboard.press('Shift+Tab');
  }
  assert.equal(await page.evaluate(() => document.activeElement.tagName), 'CANVAS');
  await page.keyboard.press('Escape');
  assert.equal(await isShown(page, '#buyOv'), false);
  assert.equal(await page.locator('#buyView canvas').count(), 0, 'the view left with the dialog');
  assert.equal(await textOf(page, '.shopwrap .hint'), 'בחלון הקנייה רואים את הפריט בתלת־ממד: גרור אותו או השתמש בחיצים כדי לסובב.');
  assert.equal(await page.evaluate(() => window.__THREE__), '160', 'the 3D view runs three.js 0.160');

  // The gift dialog's view at three widths: it follows the window's size.
  await page.click('#featured .item button[data-gift]');
  frames = await viewFrame(page, '#buyView');
  for (const width of [800, 1280, 1920]) {
    await page.setViewportSize({ width, height: 860 });
    const box = await page.locator('#buyView canvas').boundingBox();
    await page.waitForFunction((w) => Math.abs(document.querySelector('#buyView canvas').width - w * devicePixelRatio) <= 1, box.width);
    await h.shot(page, `dialog-3d-${width}`);
  }
  await page.keyboard.press('Escape');
  assert.deepEqual(page.errors ?? [], []);
  await page.context().close();
});

test('without OffscreenCanvas the page draws its own pictures, loading three.js for it', async () => {
  const page = await open({ before: (ctx) => ctx.addInitScript(() => { delete window.OffscreenCanvas; }) });
  assert.equal(await page.evaluate(() => window.__THREE__), undefined);
  await openShop(page);
  await allPictures(page);
  assert.equal(await page.evaluate(() => window.__THREE__), '160');
  assert.deepEqual(page.errors ?? [], []);
  await page.context().close();
});

test('the locker lists what the player owns, by kind, with pictures; a click shows the item in 3D', async () => {
  const signedOut = await open({ token: '' });
  await signedOut.click('nav button[data-p="locker"]');
  await waitText(signedOut, '#pageTitle', 'הפריטים שלי');
  assert.equal(await textOf(signedOut, '#lockerMsg'), 'התחבר כדי לראות את הפריטים שלך');
  await signedOut.context().close();

  const page = await open({ token: playerToken, width: 1280, height: 820 });
  await page.click('nav button[data-p="locker"]');
  await waitText(page, '#lockerMsg', 'יש לך 11 פריטים');
  const groups = await page.$$eval('#lockerBody .lgroup', (gs) => gs.map((g) => [
    g.querySelector('h3').textContent,
    [...g.querySelectorAll('[data-view]')].map((c) => c.dataset.view),
  ]));
  assert.deepEqual(groups, [
    ['סקינים · 6', ['skin.oxu', 'skin.kid', 'skin.jogger', 'skin.mom', 'skin.cop', 'skin.cop.neon']],
    ['מכושים · 3', ['pick.default', 'pick.axe', 'pick.ice']],
    ['מצנחים · 2', ['glider.default', 'glider.dragon']],
  ]);
  await allPictures(page, '#lockerBody');
  for (const width of [800, 1280, 1920]) {
    await page.setViewportSize({ width, height: 820 });
    await h.shot(page, `locker-${width}`);
  }
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.click('#lockerBody [data-view="skin.cop.neon"]');
  await waitFor(() => isShown(page, '#viewOv'), 'the view dialog');
  assert.equal(await textOf(page, '#viewTitle'), 'השוטר ניאון');
  assert.equal(await textOf(page, '#viewSub'), 'אגדי · סקין');
  await viewFrame(page, '#viewBox');
  await page.keyboard.press('Tab');
  await page.keyboard.press('ArrowRight');
  await waitFor(async () => (await page.getAttribute('#viewBox canvas', 'data-turn')) === '15,0', 'a turn by the keyboard');
  await h.shot(page, 'locker-view-1280');
  await page.click('#viewClose');
  assert.equal(await isShown(page, '#viewOv'), false);
  assert.deepEqual(page.errors ?? [], []);
  await page.context().close();
});

test('a full locker: 176 items, pictures asked for only as they come into sight', async () => {
  const token = await devToken('Collector');
  const user = (await apiOk('GET', '/api/admin/user?q=Collector', { token: adminToken })).user;
  await apiOk('POST', '/api/admin/full-locker', { token: adminToken, body: { user: user.id } });
  const page = await open({ token, width: 1920, height: 1000 });
  await page.click('nav button[data-p="locker"]');
  await waitText(page, '#lockerMsg', 'יש לך 176 פריטים');
  assert.deepEqual(await page.$$eval('#lockerBody .lgroup h3', (hs) => hs.map((x) => x.textContent)),
    ['סקינים · 152', 'מכושים · 12', 'מצנחים · 12']);
  const asked = () => page.$$eval('#lockerBody img', (imgs) => imgs.map((i) => i.hasAttribute('data-asked')));
  await waitFor(async () => (await asked()).some(Boolean), 'the first pictures asked for');
  const before = await asked();
  const n = before.filter(Boolean).length;
  assert.ok(n < 100, `${n} of 176 pictures asked for before any scrolling`);
  assert.equal(before.at(-1), false, 'the last glider is out of sight');
  await h.shot(page, 'locker-full-1920');
  await page.$eval('#p-locker', (p) => { p.scrollTop = p.scrollHeight; });
  await waitFor(async () => (await asked()).at(-1), 'the last glider asked for once in sight');
  await page.context().close();
});
