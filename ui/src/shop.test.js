import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  countdownText, cardModel, cardMarkup, gridMarkup, buyTextMarkup, purchaseRequest, purchaseDoneText,
  createShop, priceMarkup, NO_SHOP_TEXT, BOUGHT_TEXT, SIGN_IN_FIRST_TEXT, GIFT_NAME_TEXT,
} from './shop.js';

test('countdown to the next midnight UTC, in the shop line\'s words', () => {
  const cases = [
    ['2025-05-07T21:30:00Z', 'החנות מתחלפת בעוד 2 שעות ו-30 דקות'],
    ['2025-05-07T23:59:30Z', 'החנות מתחלפת בעוד 0 שעות ו-0 דקות'],
    ['2025-05-08T00:00:00Z', 'החנות מתחלפת בעוד 24 שעות ו-0 דקות'],
    ['2025-05-08T00:00:59.999Z', 'החנות מתחלפת בעוד 23 שעות ו-59 דקות'],
    ['2024-12-31T13:14:15Z', 'החנות מתחלפת בעוד 10 שעות ו-45 דקות'],
  ];
  for (const [at, want] of cases) assert.equal(countdownText(Date.parse(at)), want, at);
});

const SHOP = { featured: ['skin.cop', 'glider.dragon'], daily: ['skin.cop', 'pick.axe', 'skin.kid.arctic'] };

test('card model: rarity, type, name, featured price and ownership', () => {
  const owner = { owned: ['pick.axe'] };
  const cases = [
    // id, featured grid, profile → expected fields
    ['skin.cop', true, null, { color: '#b65cff', rarityName: 'אפי', typeName: 'סקין', name: 'השוטר', price: 1100, owned: false, big: true }],
    // featured membership decides the discount, whichever grid shows the card
    ['skin.cop', false, null, { price: 1100, big: false }],
    ['skin.cop', false, null, { price: 1400 }, { featured: [], daily: ['skin.cop'] }],
    ['skin.cop', false, null, { price: 1400 }, null],
    ['pick.axe', false, owner, { typeName: 'מכוש', rarityName: 'לא נפוץ', name: 'גרזן יער', price: 600, owned: true }],
    ['pick.axe', false, null, { owned: false }],
    ['glider.dragon', true, owner, { typeName: 'מצנח', rarityName: 'אגדי', color: '#ffb02e', price: 1600, owned: false }],
    ['skin.kid.arctic', false, { owned: [] }, { rarityName: 'נדיר', name: 'הילד קרח', price: 900 }],
  ];
  for (const [id, featured, profile, want, shop = SHOP] of cases) {
    const m = cardModel(id, featured, shop, profile);
    for (const [k, v] of Object.entries(want)) assert.equal(m[k], v, `${id} ${k}`);
  }
  assert.equal(cardModel('skin.nobody', false, SHOP, null), null);
});

test('card markup: owned cards carry the badge and only the gift button', () => {
  const free = cardMarkup(cardModel('skin.cop', true, SHOP, { owned: [] }));
  assert.match(free, /^<div class="item big" style="--rar:#b65cff">/);
  assert.match(free, /<img class="model-preview" data-preview="skin.cop" alt="השוטר">/);
  assert.match(free, /<small>אפי · סקין<\/small><b>השוטר<\/b>/);
  assert.match(free, /<use href="#coin"\/><\/svg>1,100<\/span>/, 'digits grouped as in the header');
  assert.match(free, /<button type="button" class="btn pri" data-buy="skin.cop">קנה<\/button>/);
  assert.match(free, /<button type="button" class="btn" data-gift="skin.cop">מתנה<\/button>/);
  assert.doesNotMatch(free, /בבעלותך/);

  const owned = cardMarkup(cardModel('skin.cop', false, SHOP, { owned: ['skin.cop'] }));
  assert.match(owned, /^<div class="item" /);
  assert.match(owned, /<span class="owned">בבעלותך<\/span>/);
  assert.doesNotMatch(owned, /data-buy/);
  assert.match(owned, /data-gift="skin.cop"/);
});

test('a discount shows the full price struck through before the shop price; a full price stands alone', () => {
  const coin = '<span class="price"><svg class="coin" aria-hidden="true"><use href="#coin"/></svg>';
  const cases = [
    [1100, 1400, `<span class="prices"><s class="was"><span class="sr">במקום </span>1,400</s>${coin}1,100</span></span>`],
    [1400, 1400, `<span class="prices">${coin}1,400</span></span>`],
    [0, 0, `<span class="prices">${coin}0</span></span>`],
  ];
  for (const [price, full, want] of cases) assert.equal(priceMarkup(price, full), want, `${price} of ${full}`);
  const featured = cardMarkup(cardModel('skin.cop', true, SHOP, null));
  assert.match(featured, /<s class="was"><span class="sr">במקום <\/span>1,400<\/s>/);
  const daily = cardMarkup(cardModel('pick.axe', false, SHOP, null));
  assert.doesNotMatch(daily, /class="was"/);
});

test('a card\'s picture is hidden behind a skeleton until it is in', () => {
  const html = cardMarkup(cardModel('skin.cop', true, SHOP, null));
  assert.match(html, /<img class="model-preview" data-preview="skin.cop" alt="השוטר"><span class="skel" aria-hidden="true"><\/span>/);
});

test('grid markup keeps the order and leaves out ids the catalog lacks', () => {
  const html = gridMarkup(['pick.axe', 'skin.<b>x', 'skin.kid'], false, SHOP, null);
  assert.deepEqual([...html.matchAll(/data-preview="([^"]+)"/g)].map((m) => m[1]), ['pick.axe', 'skin.kid']);
  assert.doesNotMatch(html, /<b>x/);
  assert.equal(gridMarkup(undefined, false, SHOP, null), '');
});

test('buy dialog line: name, shop price and coins', () => {
  assert.equal(buyTextMarkup('skin.cop', SHOP, { coins: 2000 }), 'השוטר · 1,100 מטבעות · יש לך 2,000');
  assert.equal(buyTextMarkup('skin.cop', { featured: [], daily: [] }, { coins: 12345 }), 'השוטר · 1,400 מטבעות · יש לך 12,345');
});

test('purchase request and its success text', () => {
  const buy = { id: 'skin.cop', giftMode: false };
  const gift = { id: 'glider.dragon', giftMode: true };
  assert.deepEqual(purchaseRequest(buy, ' friend ', 'hi'), { path: '/api/buy', body: { item: 'skin.cop' } });
  assert.deepEqual(purchaseRequest(gift, '  Dana_7 ', '  happy day \n'), {
    path: '/api/gift',
    body: { item: 'glider.dragon', to: 'Dana_7', msg: 'happy day' },
  });
  assert.deepEqual(purchaseRequest(gift, '', ''), { path: '/api/gift', body: { item: 'glider.dragon', to: '', msg: '' } });
  assert.equal(purchaseDoneText(gift, '  Dana_7 '), 'המתנה נשלחה ל-Dana_7');
  assert.equal(purchaseDoneText(buy, 'x'), BOUGHT_TEXT);
});

// --- the controller, on stand-in elements ---------------------------------

function fakeEl() {
  const listeners = [];
  return {
    hidden: false, textContent: '', innerHTML: '', value: '', className: '',
    addEventListener: (type, fn) => listeners.push(fn),
    click(target) {
      for (const fn of listeners) fn({ target });
    },
    contains: () => true,
  };
}

function fakeButton(attrs) {
  return {
    hasAttribute: (name) => name in attrs,
    getAttribute: (name) => attrs[name],
  };
}

function setup({ routes, profile = { coins: 2000, owned: [] }, now = Date.parse('2025-05-07T21:30:00Z') }) {
  const names = ['shopTimer', 'shopRetry', 'featured', 'daily', 'buyOv', 'buyTitle', 'buyText', 'buyView', 'buyPic',
    'giftRow', 'giftMsgRow', 'giftTo', 'giftMsg', 'buyErr', 'buyYes', 'buyNo'];
  const els = Object.fromEntries(names.map((n) => [n, fakeEl()]));
  const classes = new Set();
  els.buyView.classList = { add: (c) => classes.add(c), remove: (c) => classes.delete(c), has: (c) => classes.has(c) };
  els.buyOv.hidden = true;
  const calls = [];
  const toasts = [];
  let previews = 0;
  let signIns = 0;
  let renders = 0;
  // The account's interface as the shop sees it; `state.profile` is what it holds.
  const state = { profile };
  const account = {
    get current() {
      return state.profile;
    },
    profile: () => state.profile,
    signedIn: () => state.profile !== null,
    signIn: () => signIns++,
    setProfile: (p) => {
      state.profile = p;
      renders++;
    },
  };
  const closers = [];
  const dialog = {
    open: () => { els.buyOv.hidden = false; },
    close: () => {
      els.buyOv.hidden = true;
      for (const fn of closers) fn();
    },
    isOpen: () => !els.buyOv.hidden,
    onClose: (fn) => closers.push(fn),
  };
  // The 3D view: each show waits until the test lets it draw.
  const views = [];
  const view = {
    show: (host, id) => new Promise((resolve) => views.push({ host, id, drawn: resolve })),
    hide: () => views.push('hide'),
  };
  const pictures = [];
  const service = async (method, path, body) => {
    calls.push({ method, path, body });
    const route = routes[`${method} ${path}`];
    const r = typeof route === 'function' ? route(body) : route;
    if (r instanceof Error) throw r;
    return r;
  };
  const shop = createShop(els, {
    service,
    account,
    dialog,
    toast: (text, bad = false) => toasts.push({ text, bad }),
    bindPreviews: () => previews++,
    showPicture: (img, id) => pictures.push(id),
    view,
    now: () => now,
  });
  return { shop, els, calls, toasts, account, views, pictures, counts: () => ({ previews, signIns, renders }) };
}

const clickCard = (grid, attrs) => {
  const btn = fakeButton(attrs);
  grid.click({ closest: () => btn });
};

test('shop load draws both grids, binds previews and writes the countdown; a failed load keeps the cards', async () => {
  let fail = false;
  const t = setup({ routes: { 'GET /api/shop': () => (fail ? new Error('net') : { shop: SHOP }) } });
  await t.shop.load();
  assert.equal((t.els.featured.innerHTML.match(/class="item big"/g) || []).length, 2);
  assert.equal((t.els.daily.innerHTML.match(/class="item"/g) || []).length, 3);
  assert.match(t.els.daily.innerHTML, /1,100/, 'featured id in daily shows the featured price');
  assert.equal(t.counts().previews, 1);
  assert.equal(t.els.shopTimer.textContent, 'החנות מתחלפת בעוד 2 שעות ו-30 דקות');

  const cards = t.els.daily.innerHTML;
  fail = true;
  await t.shop.load();
  assert.equal(t.els.shopTimer.textContent, NO_SHOP_TEXT);
  assert.equal(t.els.daily.innerHTML, cards);
  assert.deepEqual(t.shop.current, SHOP);
  assert.equal(t.els.shopRetry.hidden, false, 'a failed load offers "נסה שוב"');

  fail = false;
  t.els.shopRetry.click();
  await new Promise((r) => setImmediate(r));
  assert.equal(t.els.shopRetry.hidden, true);
  assert.equal(t.els.shopTimer.textContent, 'החנות מתחלפת בעוד 2 שעות ו-30 דקות');
});

test('signed out, buy and gift buttons start a sign-in instead of opening the overlay', async () => {
  const t = setup({ routes: { 'GET /api/shop': { shop: SHOP } }, profile: null });
  await t.shop.load();
  assert.doesNotMatch(t.els.featured.innerHTML, /בבעלותך/);
  clickCard(t.els.featured, { 'data-buy': 'skin.cop' });
  clickCard(t.els.daily, { 'data-gift': 'pick.axe' });
  assert.equal(t.counts().signIns, 2);
  assert.equal(t.els.buyOv.hidden, true);
  // Never without a word: the player is told why the browser opens.
  assert.deepEqual(t.toasts.map((x) => x.text), [SIGN_IN_FIRST_TEXT, SIGN_IN_FIRST_TEXT]);
});

test('short of coins, the dialog says how many are missing and confirm is disabled; an empty gift name asks for one', async () => {
  const t = setup({ routes: { 'GET /api/shop': { shop: SHOP } }, profile: { coins: 1000, owned: [] } });
  await t.shop.load();
  clickCard(t.els.daily, { 'data-buy': 'skin.cop' });  // 1,100 in today's shop
  assert.equal(t.els.buyYes.disabled, true);
  assert.equal(t.els.buyErr.textContent, 'חסרים לך 100 מטבעות');
  await t.shop.confirm();
  assert.equal(t.calls.filter((c) => c.method === 'POST').length, 0, 'nothing is sent');

  clickCard(t.els.daily, { 'data-gift': 'pick.axe' });
  assert.equal(t.els.buyYes.disabled, false, 'the next item, which the coins cover, can be confirmed');
  assert.equal(t.els.buyErr.textContent, '');
  t.els.giftTo.value = '   ';
  await t.shop.confirm();
  assert.equal(t.els.buyErr.textContent, GIFT_NAME_TEXT);
  assert.equal(t.calls.filter((c) => c.method === 'POST').length, 0);
});

test('gift: overlay opens empty in gift mode, a refusal keeps it open, success trims and closes', async () => {
  let refuse = true;
  const newProfile = { coins: 400, owned: [] };
  const t = setup({
    routes: {
      'GET /api/shop': { shop: SHOP },
      'POST /api/gift': () => (refuse ? new Error('אין שחקן בשם הזה') : { profile: newProfile }),
    },
  });
  await t.shop.load();
  t.els.buyErr.textContent = 'old error';
  t.els.giftTo.value = 'stale';
  clickCard(t.els.featured, { 'data-gift': 'glider.dragon' });
  assert.equal(t.els.buyOv.hidden, false);
  assert.equal(t.els.buyTitle.textContent, 'מתנה לחבר');
  assert.equal(t.els.buyText.innerHTML, 'דרקון · 1,600 מטבעות · יש לך 2,000');
  assert.equal(t.els.giftRow.hidden, false);
  assert.equal(t.els.giftMsgRow.hidden, false);
  assert.equal(t.els.giftTo.value, '');
  assert.equal(t.els.buyErr.textContent, '');

  t.els.giftTo.value = '  Dana_7 ';
  t.els.giftMsg.value = ' hi ';
  await t.shop.confirm();
  assert.equal(t.els.buyOv.hidden, false);
  assert.equal(t.els.buyErr.textContent, 'אין שחקן בשם הזה');
  assert.equal(t.els.giftTo.value, '  Dana_7 ', 'fields stay as typed');

  refuse = false;
  t.els.buyYes.click();
  await new Promise((r) => setImmediate(r));
  const gift = t.calls.filter((c) => c.path === '/api/gift');
  assert.deepEqual(gift.at(-1).body, { item: 'glider.dragon', to: 'Dana_7', msg: 'hi' });
  assert.equal(t.account.current, newProfile);
  assert.equal(t.counts().renders, 1);
  assert.equal(t.els.buyOv.hidden, true);
  assert.deepEqual(t.toasts, [{ text: 'המתנה נשלחה ל-Dana_7', bad: false }]);
  assert.equal(t.calls.filter((c) => c.path === '/api/shop').length, 2, 'the shop reloads');
});

test('buy: overlay in buy mode hides the gift rows; cancel sends nothing', async () => {
  const t = setup({ routes: { 'GET /api/shop': { shop: SHOP }, 'POST /api/buy': { profile: { coins: 900, owned: ['skin.cop'] } } } });
  await t.shop.load();
  clickCard(t.els.daily, { 'data-buy': 'skin.cop' });
  assert.equal(t.els.buyTitle.textContent, 'רכישה');
  assert.equal(t.els.giftRow.hidden, true);
  assert.equal(t.els.giftMsgRow.hidden, true);
  t.els.buyNo.click();
  assert.equal(t.els.buyOv.hidden, true);
  assert.equal(t.calls.length, 1);

  clickCard(t.els.daily, { 'data-buy': 'skin.cop' });
  await t.shop.confirm();
  assert.deepEqual(t.calls.find((c) => c.path === '/api/buy').body, { item: 'skin.cop' });
  assert.deepEqual(t.toasts, [{ text: BOUGHT_TEXT, bad: false }]);
  await new Promise((r) => setImmediate(r));
  assert.match(t.els.featured.innerHTML, /<span class="owned">בבעלותך<\/span>/, 'reloaded cards show the new ownership');
});

test('the dialog shows the still picture at once and the 3D view once it has drawn, only while it shows that item', async () => {
  const t = setup({ routes: { 'GET /api/shop': { shop: SHOP } } });
  await t.shop.load();
  const live = () => t.els.buyView.classList.has('live');
  clickCard(t.els.daily, { 'data-buy': 'pick.axe' });
  assert.deepEqual(t.pictures, ['pick.axe']);
  assert.equal(t.els.buyPic.alt, 'גרזן יער');
  assert.equal(t.views.length, 1);
  assert.equal(t.views[0].host, t.els.buyView);
  assert.equal(t.views[0].id, 'pick.axe');
  assert.equal(live(), false, 'nothing live before the first frame');
  t.views[0].drawn(true);
  await new Promise((r) => setImmediate(r));
  assert.equal(live(), true);

  // Closing hides the view; a view of an earlier item that draws late is not shown.
  t.els.buyNo.click();
  assert.equal(t.views.at(-1), 'hide');
  clickCard(t.els.daily, { 'data-gift': 'skin.kid.arctic' });
  assert.equal(live(), false, 'a new item starts from its picture');
  const [arctic] = t.views.filter((v) => v !== 'hide' && v.id === 'skin.kid.arctic');
  clickCard(t.els.daily, { 'data-buy': 'skin.cop' });
  arctic.drawn(true);
  await new Promise((r) => setImmediate(r));
  assert.equal(live(), false, 'the arctic kid drew after the dialog moved on to the cop');
  // A view that cannot be had (no WebGL) leaves the picture.
  t.views.at(-1).drawn(false);
  await new Promise((r) => setImmediate(r));
  assert.equal(live(), false);
});
