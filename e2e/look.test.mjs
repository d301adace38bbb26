// The page at every width and in every failure, in Chromium against the real launcher and the
// reference game service: the navigation row of a narrow window, prices that never break, the shop's
// first paint, the buy dialog's keyboard and focus, the play bar's height, the owner's own view after
// console actions, the service going down and coming back, accessibility (axe-core), and screenshots
// of every page at 1280 × 780 and 900 × 700.
//
//   node --test --test-concurrency=1 e2e/look.test.mjs     (needs build/linux)

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import {
  Harness, apiOk, devToken, isShown, textOf, waitFor, waitText, writeRelease,
} from './harness.mjs';

const require = createRequire(import.meta.url);
const AXE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const h = new Harness('look');
let launcher;
let adminToken;

// Four-digit prices: legendary 2000, epic 1400 (1100 when featured).
const DAY = {
  featured: ['skin.boss', 'glider.dragon'],
  daily: ['skin.cop', 'pick.axe', 'skin.kid.gold', 'glider.check', 'skin.hipster', 'pick.neon'],
};

const WIDE = { width: 1280, height: 780 };
const NARROW = { width: 900, height: 700 };
const PAGES = { home: 'בית', shop: 'חנות יומית', locker: 'הפריטים שלי', settings: 'הגדרות', admin: 'ניהול' };

before(async () => {
  h.init();
  const release = writeRelease(path.join(h.dir, 'release'), { 'web/index.html': '<!doctype html><title>TAVU</title>' });
  await h.startService({ demo: release });
  adminToken = await devToken('admin');
  await apiOk('POST', '/api/admin/shop', { token: adminToken, body: DAY });
  launcher = await h.startLauncher();
  await h.launchBrowser();
});

after(() => h.close());

/** A page of its own; with `token`, signed in as that token's player from the first load on. */
function open({ token = '', size = WIDE, before } = {}) {
  return h.openConnected(launcher, { token, ...size, before });
}

async function go(page, key) {
  await page.click(`nav button[data-p="${key}"]`);
  await waitText(page, '#pageTitle', PAGES[key]);
  if (key === 'shop') await waitText(page, '#shopTimer', /^החנות מתחלפת בעוד/);
  if (key === 'admin') await page.waitForFunction(() => document.getElementById('kUsers').textContent !== '–');
}

const allPreviews = (page) => page.waitForFunction(() => {
  const imgs = [...document.querySelectorAll('.sgrid img.model-preview')];
  return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0);
}, null, { timeout: 120000 });

/** axe-core on the page as it stands: the serious and critical violations, as readable lines. */
async function axe(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: AXE });
  const violations = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5) }));
  });
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.join(', ')}`);
}

test('a 900 px window shows the navigation as a row that reaches every page, with status and version', async () => {
  const page = await open({ token: adminToken, size: NARROW });
  const buttons = await page.$$eval('nav button', (bs) => bs.map((b) => {
    const r = b.getBoundingClientRect();
    return { key: b.dataset.p, top: Math.round(r.top), left: r.left, right: r.right, label: b.textContent.trim(), shown: r.width > 0 };
  }));
  assert.deepEqual(buttons.map((b) => [b.key, b.label, b.shown]), [
    ['home', 'בית', true], ['shop', 'חנות יומית', true], ['locker', 'הפריטים שלי', true], ['settings', 'הגדרות', true],
    ['admin', 'ניהול', true],
  ]);
  assert.equal(new Set(buttons.map((b) => b.top)).size, 1, `one row: ${JSON.stringify(buttons)}`);
  assert.ok(buttons.every((b) => b.left >= 0 && b.right <= NARROW.width), 'inside the window');
  for (const sel of ['#cfState', '#gsState', '#verLine']) {
    const box = await page.locator(sel).boundingBox();
    assert.ok(box && box.width > 0 && box.y >= 0 && box.y + box.height <= NARROW.height, `${sel} visible: ${JSON.stringify(box)}`);
  }
  assert.match(await textOf(page, '#verLine'), /^לאנצ'ר /);
  // A version is never broken across lines (an inline box broken in two has two rectangles).
  const versionBoxes = await page.$$eval('#verLine bdi', (bs) => bs.map((b) => b.getClientRects().length));
  assert.ok(versionBoxes.length >= 1 && versionBoxes.every((n) => n === 1), JSON.stringify(versionBoxes));
  // Keyboard focus shows a ring.
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate(() => document.activeElement?.closest('nav') !== null)) break;
  }
  assert.deepEqual(await page.evaluate(() => {
    const s = getComputedStyle(document.activeElement);
    return [document.activeElement.tagName, s.outlineStyle, s.outlineWidth];
  }), ['BUTTON', 'solid', '2px']);
  for (const key of ['shop', 'locker', 'settings', 'admin', 'home']) {
    await go(page, key);
    assert.equal(await isShown(page, `#p-${key}`), true, key);
    assert.deepEqual(await page.$$eval('nav button', (bs) => bs.filter((b) => b.classList.contains('on')).map((b) => [b.dataset.p, b.getAttribute('aria-current')])), [[key, 'page']]);
  }
  // Wider than 980 px the sidebar comes back as a column.
  await page.setViewportSize(WIDE);
  assert.equal(await page.$eval('aside', (a) => a.getBoundingClientRect().width), 232);
  assert.equal(new Set(await page.$$eval('nav button', (bs) => bs.map((b) => Math.round(b.getBoundingClientRect().left)))).size, 1, 'a column');
  await page.context().close();
});

test('prices and the card buttons never break, from 900 to 1920 px', async () => {
  const page = await open({ token: adminToken });
  await go(page, 'shop');
  for (const width of [900, 1100, 1280, 1600, 1920]) {
    await page.setViewportSize({ width, height: 780 });
    const cards = await page.$$eval('.sgrid .item', (items) => items.map((c) => {
      const price = c.querySelector('.price');
      const line = parseFloat(getComputedStyle(price).fontSize) * 1.5;
      const buttons = [...c.querySelectorAll('.acts button')].map((b) => b.getBoundingClientRect());
      return {
        id: c.querySelector('img').dataset.preview,
        width: Math.round(c.getBoundingClientRect().width),
        price: price.textContent,
        priceTall: price.getBoundingClientRect().height > line,
        buttonRows: new Set(buttons.map((b) => Math.round(b.top))).size,
        buttonTall: buttons.some((b) => b.height > parseFloat(getComputedStyle(c.querySelector('.acts button')).fontSize) * 3),
      };
    }));
    assert.equal(cards.length, 8);
    for (const c of cards) {
      assert.equal(c.priceTall, false, `${width}px: the price of ${c.id} (${c.price}) on one line in a ${c.width}px card`);
      assert.equal(c.buttonRows, 1, `${width}px: the buttons of ${c.id} on one line`);
      assert.equal(c.buttonTall, false, `${width}px: no button of ${c.id} breaks`);
    }
    assert.ok(cards.some((c) => c.price === '2,000'), 'four-digit prices, grouped as in the header');
  }
  await page.context().close();
});

test('the shop\'s first visit paints the cards before any preview, with no long task over 200 ms', async () => {
  const page = await open({
    token: adminToken,
    before: (ctx) => ctx.addInitScript(() => {
      const seen = { longTasks: [], frames: [], cardsAt: null, firstPreviewAt: null };
      window.__seen = seen;
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) seen.longTasks.push({ start: e.startTime, duration: e.duration });
      }).observe({ type: 'longtask', buffered: true });
      const frame = (t) => {
        seen.frames.push(t);
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      new MutationObserver(() => {
        const now = performance.now();
        if (seen.cardsAt === null && document.querySelector('#daily .item')) seen.cardsAt = now;
        if (seen.firstPreviewAt === null && document.querySelector('.sgrid img.model-preview[src]')) seen.firstPreviewAt = now;
      }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });
    }),
  });
  const start = await page.evaluate(() => performance.now());
  await page.click('nav button[data-p="shop"]');
  await allPreviews(page);
  const seen = await page.evaluate(() => window.__seen);
  assert.ok(seen.cardsAt !== null && seen.firstPreviewAt !== null, JSON.stringify(seen));
  assert.ok(seen.cardsAt < seen.firstPreviewAt, 'the cards come first');
  // A frame's callbacks run before that frame is drawn: a frame between the two means the cards
  // were on screen before the first picture.
  assert.ok(seen.frames.some((t) => t > seen.cardsAt && t < seen.firstPreviewAt),
    `a frame with the cards and no picture (cards ${seen.cardsAt}, first picture ${seen.firstPreviewAt})`);
  const during = seen.longTasks.filter((t) => t.start + t.duration > start);
  const worst = Math.max(0, ...during.map((t) => t.duration));
  assert.ok(worst <= 200, `the longest main-thread task of the shop's first visit took ${worst} ms: ${JSON.stringify(during)}`);
  await page.context().close();
});

test('the buy dialog: focus moves in and stays, Escape and an outside click close it, focus returns', async () => {
  const page = await open({ token: adminToken });
  await go(page, 'shop');
  const buy = '#daily .item:has(img[data-preview="pick.axe"]) button[data-buy]';
  const gift = '#daily .item:has(img[data-preview="pick.axe"]) button[data-gift]';
  const active = () => page.evaluate(() => {
    const a = document.activeElement;
    return { id: a.id, buy: a.dataset?.buy ?? null, gift: a.dataset?.gift ?? null, inSheet: !!a.closest('.sheet') };
  });

  // Opened from the keyboard: focus on the confirm button; Tab and Shift+Tab stay inside.
  await page.focus(buy);
  await page.keyboard.press('Enter');
  await waitFor(() => isShown(page, '#buyOv'), 'the dialog');
  assert.equal((await active()).id, 'buyYes');
  for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    assert.equal((await active()).inSheet, true, `after ${key}`);
  }
  // The dialog shows the item's picture.
  await page.waitForFunction(() => document.getElementById('buyPic').src.startsWith('data:image/png'), null, { timeout: 60000 });
  assert.equal(await page.getAttribute('#buyPic', 'alt'), 'גרזן יער');
  await page.keyboard.press('Escape');
  assert.equal(await isShown(page, '#buyOv'), false);
  assert.deepEqual(await active(), { id: '', buy: 'pick.axe', gift: null, inSheet: false });

  // In gift mode the friend's name field takes the focus; a click outside the sheet closes it.
  await page.click(gift);
  await waitFor(() => isShown(page, '#buyOv'), 'the gift dialog');
  assert.equal((await active()).id, 'giftTo');
  const sheet = await page.locator('#buyOv .sheet').boundingBox();
  await page.mouse.click(sheet.x / 2, 20); // the backdrop, beside the sheet
  assert.equal(await isShown(page, '#buyOv'), false);
  assert.deepEqual(await active(), { id: '', buy: null, gift: 'pick.axe', inSheet: false });

  // A click inside the sheet does not close it.
  await page.click(gift);
  await page.click('#buyText');
  assert.equal(await isShown(page, '#buyOv'), true);
  await page.click('#buyNo');
  assert.equal(await isShown(page, '#buyOv'), false);
  await page.context().close();
});

test('the owner\'s own coins and the maintenance notice show at once after console actions', async () => {
  const page = await open({ token: adminToken });
  const before = Number((await textOf(page, '#coins')).replace(/,/g, ''));
  await go(page, 'admin');
  await page.fill('#aUser', 'admin');
  // The player actions address the player a look-up shows.
  await page.click('#aFind');
  await waitText(page, '#aTarget', /^הפעולות על: admin · #\d+$/);
  await page.fill('#aDelta', '1234');
  await page.click('#aCoins');
  await waitText(page, '#coins', (before + 1234).toLocaleString('en-US'));
  await page.fill('#aMaintMsg', 'חוזרים בעוד שעה');
  await page.click('#aMaintOn');
  await waitText(page, '#maint', 'תחזוקה: חוזרים בעוד שעה');
  await page.click('#aMaintOff');
  await page.waitForFunction(() => document.getElementById('maint').hidden);
  // The console's shop selects show whole item names.
  const cut = await page.$$eval('#aF1, #aF2, #aDaily select', (ss) => ss.filter((s) => {
    const text = s.options[s.selectedIndex]?.text ?? '';
    const probe = document.createElement('span');
    probe.style.cssText = `font:${getComputedStyle(s).font};position:absolute;white-space:nowrap`;
    probe.textContent = text;
    document.body.append(probe);
    const need = probe.getBoundingClientRect().width;
    probe.remove();
    return need > s.clientWidth - 30; // room for the arrow and padding
  }).map((s) => s.options[s.selectedIndex].text));
  assert.deepEqual(cut, []);
  await page.context().close();
});

test('the play bar keeps one height in every variant; the settings page forgets a stale name error', async () => {
  const page = await open();
  await waitText(page, '#mainBtn', 'התקן');
  const height = () => page.$eval('.playbar', (p) => p.getBoundingClientRect().height);
  const heights = { install: await height() };
  await page.click('#mainBtn');
  await waitText(page, '#mainBtn', 'התחבר', 60000);
  assert.equal(await page.getAttribute('#mainBtn', 'class'), 'login');
  heights.login = await height();
  await page.evaluate((t) => localStorage.setItem('vlx_token', t), adminToken);
  await page.reload();
  await waitText(page, '#mainBtn', 'שחק');
  heights.play = await height();
  assert.deepEqual(new Set(Object.values(heights)).size, 1, JSON.stringify(heights));

  await go(page, 'settings');
  await page.fill('#newName', 'x');
  await page.click('#saveName');
  await waitText(page, '#nameMsg', 'אנגלית, מספרים ו-_ בלבד (3–16)');
  await go(page, 'home');
  await go(page, 'settings');
  assert.equal(await page.inputValue('#newName'), 'admin');
  assert.equal(await page.getAttribute('#nameMsg', 'class'), 'msg');
  assert.equal(await textOf(page, '#nameMsg'), 'אותיות באנגלית, מספרים ו-_ בלבד (3–16).');
  await page.context().close();
});

test('service down: Hebrew texts and retry buttons; service back: the page recovers without a reload', async () => {
  // The game is installed (the test above installed it); the service now stops answering.
  await h.tap.close();
  try {
    await serviceDownAndBack();
  } finally {
    if (!h.tap.server.listening) await h.tap.listen();
  }
});

async function serviceDownAndBack() {
  const page = await h.openPage(launcher, {
    before: (ctx) => ctx.addInitScript((t) => localStorage.setItem('vlx_token', t), adminToken),
  });
  await page.evaluate(() => { window.__sameDocument = true; });
  await waitText(page, '#cfState', 'שרת: לא זמין');
  assert.equal(await page.getAttribute('#cfDot', 'class'), 'dot bad');
  await waitText(page, '#news', /לא הצלחנו לטעון את החדשות/);
  assert.match(await textOf(page, '#news'), /השרת לא זמין/);
  assert.equal(await textOf(page, '#news button'), 'נסה שוב');
  await waitText(page, '#stSub', 'אין חיבור לשרת העדכונים: השרת לא זמין', 60000);
  assert.equal(await page.getAttribute('#stSub', 'class'), 'bad');
  const title = await textOf(page, '#stTitle');
  assert.doesNotMatch(title, /המשחק מעודכן/, 'no "up to date" beside a failed check');
  assert.doesNotMatch(await textOf(page, '#stSub'), /[A-Za-z]/, 'no English detail in the play bar');
  assert.equal(await isShown(page, '#loginTop'), true, 'signed out while the service is down');
  await page.click('nav button[data-p="shop"]');
  await waitText(page, '#shopTimer', 'אין חיבור לחנות');
  assert.equal(await isShown(page, '#shopRetry'), true);
  assert.equal(await textOf(page, '#shopRetry'), 'נסה שוב');
  await page.setViewportSize(NARROW);
  await h.shot(page, 'offline-shop-900');
  await page.setViewportSize(WIDE);
  await page.click('nav button[data-p="home"]');
  await h.shot(page, 'offline-home-1280');
  assert.deepEqual(await axe(page), [], 'axe-core on the offline home');

  // The service comes back: the account's own retry signs in, the check runs again, the news load.
  await h.tap.listen();
  await waitText(page, '#cfState', 'שרת: מחובר', 60000);
  await waitFor(() => isShown(page, '#userBox'), 'signed in again', 60000);
  await waitText(page, '#uname', 'admin');
  await waitText(page, '#mainBtn', 'שחק', 60000);
  // The check that the page runs again when the service is back clears the failure once it answers.
  await waitFor(async () => (await textOf(page, '#stSub')) === '', 'the failed check run again', 60000);
  assert.doesNotMatch(await textOf(page, '#news'), /לא הצלחנו/);
  await page.click('nav button[data-p="shop"]');
  await waitText(page, '#shopTimer', /^החנות מתחלפת בעוד/);
  assert.equal(await isShown(page, '#shopRetry'), false);
  assert.equal(await page.evaluate(() => window.__sameDocument), true, 'no reload');
  assert.deepEqual(page.errors ?? [], []);
  await page.context().close();
}

test('axe-core finds no serious or critical violation; screenshots of every page at both sizes', async () => {
  const found = {};
  const signedOut = await open();
  found['home, signed out'] = await axe(signedOut);
  // Signed out, the news take the whole row: no empty column where the profile would be.
  const [cols, news] = await signedOut.$$eval('#p-home .cols, #p-home .box.news', (els) => els.map((e) => e.getBoundingClientRect().width));
  assert.ok(news > cols * 0.9, `news ${news} of ${cols}`);
  for (const size of [WIDE, NARROW]) {
    await signedOut.setViewportSize(size);
    await h.shot(signedOut, `home-signed-out-${size.width}`);
  }
  await signedOut.context().close();

  const page = await open({ token: adminToken });
  for (const size of [WIDE, NARROW]) {
    await page.setViewportSize(size);
    for (const key of ['home', 'shop', 'locker', 'settings', 'admin']) {
      await go(page, key);
      if (key === 'shop') await allPreviews(page);
      await h.shot(page, `${key}-${size.width}`);
      if (size === WIDE) found[key] = await axe(page);
    }
    await go(page, 'shop');
    await page.click('#featured .item button[data-buy]');
    await waitFor(() => isShown(page, '#buyOv'), 'the dialog');
    await page.waitForFunction(() => document.getElementById('buyPic').src.startsWith('data:image/png'), null, { timeout: 60000 });
    await h.shot(page, `dialog-${size.width}`);
    if (size === WIDE) found.dialog = await axe(page);
    await page.keyboard.press('Escape');
  }
  assert.deepEqual(found, {
    'home, signed out': [], home: [], shop: [], locker: [], settings: [], admin: [], dialog: [],
  });
  assert.deepEqual(page.errors ?? [], []);
  await page.context().close();
});
