import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  itemLabel, optionsMarkup, pricedItems, serversMarkup, recentMarkup, newsListMarkup, userInfoText,
  lockerInfoText, userInfoMarkup, lockerInfoMarkup, targetPlayer, matchText, adminRequest, ACTIONS, launcherUploadedText, launcherUploadedMarkup, createAdmin, PLAYER_BUTTONS, targetText, clockTime, coinsText, shopDayName,
  signingKeyState,
} from './admin.js';
import { catalogItems, findItem } from './catalog.js';

test('item options: "{name} ({rarity})", the chosen id selected, labels escaped', () => {
  assert.equal(itemLabel(findItem('skin.cop')), 'השוטר (אפי)');
  assert.equal(itemLabel(findItem('glider.galaxy')), 'גלקסיה (אגדי)');
  const items = [findItem('pick.axe'), findItem('skin.oxu.gold'), { id: 'x"y', name: '<i>', rarity: 'rare' }];
  assert.equal(
    optionsMarkup(items, 'skin.oxu.gold'),
    '<option value="pick.axe">גרזן יער (לא נפוץ)</option>' +
      '<option value="skin.oxu.gold" selected>אוקסו זהב (אגדי)</option>' +
      '<option value="x&quot;y">&lt;i&gt; (נדיר)</option>',
  );
  // an id that is not among the items leaves every option unselected
  assert.doesNotMatch(optionsMarkup(items, 'skin.nobody'), /selected/);
});

test('priced items: the catalog without the free items, in catalog order', () => {
  const priced = pricedItems();
  const free = catalogItems().filter((i) => i.price === 0).map((i) => i.id);
  assert.deepEqual(free, ['skin.oxu', 'skin.kid', 'skin.jogger', 'skin.mom', 'pick.default', 'glider.default']);
  assert.equal(priced.length, catalogItems().length - free.length);
  assert.equal(priced[0].id, 'skin.oxu.gold');
  assert.equal(priced.at(-1).id, 'glider.galaxy');
});

test('server, purchase and news tables', () => {
  assert.equal(serversMarkup([]), '<tr><td colspan="3">אין שרתים רשומים</td></tr>');
  assert.equal(serversMarkup(undefined), '<tr><td colspan="3">אין שרתים רשומים</td></tr>');
  assert.equal(
    serversMarkup([
      { name: 'eu-1', online: true, players: 7, max: 50 },
      { name: '<x>', online: false, players: 0, max: 20 },
    ]),
    '<tr><td><span class="ltr">eu-1</span></td><td><span class="dot ok"></span>פעיל</td><td>7/50</td></tr>' +
      '<tr><td><span class="ltr">&lt;x&gt;</span></td><td><span class="dot bad"></span>כבוי</td><td>0/20</td></tr>',
  );
  // A server that stopped reporting: since when, on the owner's clock, and the last count it sent.
  const seen = '2031-03-04T14:05:00Z';
  const hhmm = new Date(seen).toLocaleTimeString('he-IL', { hour: '2-digit', minute: '2-digit', hour12: false });
  assert.match(hhmm, /^\d\d:\d\d$/);
  assert.equal(clockTime(seen), hhmm);
  assert.equal(clockTime('not a time'), '');
  assert.equal(
    serversMarkup([{ name: 'us-2', online: false, players: 37, max: 50, lastSeen: seen }]),
    `<tr><td><span class="ltr">us-2</span></td><td><span class="dot bad"></span>לא מדווח מאז ${hhmm}</td><td>37/50 (אחרון)</td></tr>`,
  );
  assert.equal(recentMarkup([]), '');
  assert.equal(
    recentMarkup([
      { name: 'Dana_7', item: 'skin.cop', price: 1100 },
      { name: 'a&b', item: 'skin.<gone>', price: 5, to: '' },
      { name: 'Dana_7', item: 'pick.axe', price: 600, to: 'Ori<3' },
    ]),
    '<tr><td><span class="ltr">Dana_7</span></td><td>השוטר</td><td>1,100</td></tr>' +
      '<tr><td><span class="ltr">a&amp;b</span></td><td>skin.&lt;gone&gt;</td><td>5</td></tr>' +
      '<tr><td><span class="ltr">Dana_7</span></td><td>גרזן יער · מתנה ל-<bdi>Ori&lt;3</bdi></td><td>600</td></tr>',
  );
  assert.equal(
    newsListMarkup([{ id: 4, title: 'עדכון "גדול"' }]),
    '<div><span>עדכון &quot;גדול&quot;</span><button type="button" class="btn" data-editnews="4">ערוך</button>' +
      '<button type="button" class="btn" data-delnews="4">מחק</button></div>',
  );
  assert.equal(coinsText({ from: 5, to: 0, clamped: true }), 'המטבעות עודכנו: 0 — לא פחות מאפס');
  assert.equal(coinsText({ from: 5, to: 0, clamped: false }), 'המטבעות עודכנו');
  assert.equal(coinsText(undefined), 'המטבעות עודכנו');
});

test('player lines', () => {
  const user = { id: 'u1', name: 'Dana_7', coins: 2500, owned: ['a', 'b', 'c'], wins: 4, banned: false };
  assert.equal(userInfoText(user), 'Dana_7 · 2,500 מטבעות · 3 פריטים · 4 ניצחונות');
  assert.equal(userInfoText({ ...user, banned: true }), 'Dana_7 · 2,500 מטבעות · 3 פריטים · 4 ניצחונות · חסום');
  assert.equal(lockerInfoText({ ...user, owned: new Array(176).fill('x') }), 'Dana_7 · 176 פריטים');
  // the markup isolates the (escaped) name and reads the same as the text
  assert.equal(userInfoMarkup({ ...user, name: 'a<b' }), '<bdi>a&lt;b</bdi> · 2,500 מטבעות · 3 פריטים · 4 ניצחונות');
  assert.equal(lockerInfoMarkup(user), '<bdi>Dana_7</bdi> · 3 פריטים');
});

test('target player: the selected player\'s id, never a typed name', () => {
  assert.equal(targetPlayer({ id: 42, name: 'Dana_7' }), 42);
  assert.equal(targetPlayer(null), null);
  assert.equal(targetText({ id: 42, name: 'Dana_7' }), 'הפעולות על: Dana_7 · #42');
  assert.equal(targetText(null), 'לא נבחר שחקן');
});

test('look-up line: the id, how it matched, and the other player the text names', () => {
  assert.equal(matchText({ user: { id: 7, name: 'Dana_7' }, match: 'name', others: [] }), ' · #7 לפי שם');
  assert.equal(matchText({ user: { id: 9, name: '103' }, match: 'name', others: [{ id: 103, name: 'alice', match: 'id' }] }),
    ' · #9 לפי שם · גם לפי מזהה: alice (#103)');
  assert.equal(matchText({ user: { id: 5 }, match: 'discord' }), ' · #5 לפי Discord ID');
});

test('admin requests, one per action', () => {
  const form = {
    user: '  דנה & co ', target: 'u42', delta: '-150', item: 'pick.axe', f1: 'skin.cop', f2: 'glider.dragon',
    daily: ['skin.kid.arctic', 'pick.neon'], newsT: ' כותרת ', newsB: 'תוכן\n', maintMsg: '', newsId: 7,
  };
  const cases = [
    ['aFind', { method: 'GET', path: '/api/admin/user?q=%D7%93%D7%A0%D7%94%20%26%20co' }],
    ['aCoins', { method: 'POST', path: '/api/admin/coins', body: { user: 'u42', delta: -150 } }],
    ['aGive', { method: 'POST', path: '/api/admin/give', body: { user: 'u42', item: 'pick.axe' } }],
    ['aBan', { method: 'POST', path: '/api/admin/ban', body: { user: 'u42', banned: true } }],
    ['aUnban', { method: 'POST', path: '/api/admin/ban', body: { user: 'u42', banned: false } }],
    ['aShop', { method: 'POST', path: '/api/admin/shop', body: { featured: ['skin.cop', 'glider.dragon'], daily: ['skin.kid.arctic', 'pick.neon'] } }],
    ['aShopReset', { method: 'POST', path: '/api/admin/shop', body: { reset: true } }],
    ['aNews', { method: 'POST', path: '/api/admin/news', body: { title: ' כותרת ', body: 'תוכן\n' } }],
    ['aNewsEdit', { method: 'POST', path: '/api/admin/news', body: { id: 7, title: ' כותרת ', body: 'תוכן\n' } }],
    ['aMaintOn', { method: 'POST', path: '/api/admin/maintenance', body: { on: true, msg: '' } }],
    ['aMaintOff', { method: 'POST', path: '/api/admin/maintenance', body: { on: false } }],
  ];
  for (const [control, want] of cases) assert.deepEqual(adminRequest(control, form), want, control);
  assert.deepEqual(Object.keys(ACTIONS).sort(), cases.map((c) => c[0]).sort());
  // an empty coins field sends 0, and the target is sent even when empty
  assert.deepEqual(adminRequest('aCoins', { ...form, target: '', delta: '' }).body, { user: '', delta: 0 });
});

test('launcher upload text', () => {
  assert.equal(
    launcherUploadedText(12_345_678, 'https://play.tavu.games', '1.4.2'),
    "הלאנצ'ר 1.4.2 עלה (12.3 MB). כתובת ההורדה: https://play.tavu.games/download · התקנה: https://play.tavu.games/launcher/setup",
  );
  // A reply without a version leaves it out.
  assert.equal(
    launcherUploadedText(12_345_678, 'https://play.tavu.games', ''),
    "הלאנצ'ר עלה (12.3 MB). כתובת ההורדה: https://play.tavu.games/download · התקנה: https://play.tavu.games/launcher/setup",
  );
  // As markup, the version, the size and the addresses are isolated from the right-to-left text; nothing
  // else changes.
  const markup = launcherUploadedMarkup(12_345_678, 'https://a.b/?x=<1>', '1.4.2<b>');
  assert.equal(markup, "הלאנצ'ר <bdi>1.4.2&lt;b&gt;</bdi> עלה (<bdi>12.3 MB</bdi>). כתובת ההורדה: <bdi>https://a.b/?x=&lt;1&gt;/download</bdi>" +
    ' · התקנה: <bdi>https://a.b/?x=&lt;1&gt;/launcher/setup</bdi>');
  assert.equal(markup.replace(/<\/?bdi>/g, '').replaceAll('&lt;', '<').replaceAll('&gt;', '>'),
    launcherUploadedText(12_345_678, 'https://a.b/?x=<1>', '1.4.2<b>'));
});

// --- the controller, on stand-in elements ---------------------------------

function fakeEl() {
  const listeners = [];
  const inputs = [];
  const this_ = {
    hidden: false, textContent: '', innerHTML: '', value: '', className: 'msg', disabled: false,
    addEventListener: (type, fn) => (type === 'input' ? inputs : listeners).push(fn),
    click: async (target) => {
      for (const fn of listeners) await fn({ target });
    },
    type: (value) => {
      this_.value = value;
      for (const fn of inputs) fn({});
    },
    contains: () => true,
    querySelectorAll: () => [],
  };
  return this_;
}

const NAMES = ['kUsers', 'kMatches', 'kSales', 'kCoins', 'aUser', 'aFind', 'aUserInfo', 'aTarget', 'aDelta', 'aCoins', 'aItem',
  'aGive', 'aFullLocker', 'aBan', 'aUnban', 'aF1', 'aF2', 'aDaily', 'aShop', 'aShopReset', 'aShopMsg', 'aNewsT',
  'aNewsB', 'aNews', 'aNewsCancel', 'aNewsList', 'aMaintMsg', 'aMaintOn', 'aMaintOff', 'aServers', 'aPublish', 'aLauncher',
  'aPubMsg', 'aKeyState', 'aKeyCreate', 'aKeyPub', 'aRecent'];

function setup({ routes = {}, local = {}, profile = { admin: true }, extra = [] } = {}) {
  const els = Object.fromEntries(NAMES.concat(extra).map((n) => [n, fakeEl()]));
  const calls = [];
  const localCalls = [];
  const toasts = [];
  const shown = [];
  let refreshes = 0;
  let renders = 0;
  const answer = (route, body) => {
    const r = typeof route === 'function' ? route(body) : route;
    if (r === undefined) throw new Error('שגיאה 404');
    if (r instanceof Error) throw r;
    return r;
  };
  // The local client's owner requests, over the local routes above; the token is the client's own.
  const local_ = async (path, body) => {
    localCalls.push({ path, body });
    return answer(local[path], body);
  };
  const launcher = {
    state: null,
    pick: async (kind) => (await local_('/api/pick', { kind }))?.path ?? '',
    publish: async (dir) => {
      launcher.state = await local_('/api/publish', { dir, token: 'tok-1' });
      renders++;
    },
    publishLauncher: (file) => local_('/api/publish-launcher', { file, token: 'tok-1' }),
    signingKey: () => local_('/api/signing-key', {}),
    createSigningKey: () => local_('/api/signing-key/create', {}),
  };
  const admin = createAdmin(els, {
    service: async (method, path, body) => {
      calls.push({ method, path, body });
      return answer(routes[`${method} ${path.split('?')[0]}`], body);
    },
    launcher,
    account: { isAdmin: () => profile?.admin === true, refresh: () => refreshes++ },
    toast: (text, bad = false) => toasts.push({ text, bad }),
    showHome: () => shown.push('home'),
    serviceBase: () => 'http://127.0.0.1:8787',
  });
  return { admin, els, calls, localCalls, toasts, shown, launcher, counts: () => ({ refreshes, renders }) };
}

const STATS = {
  users: 12, matches: 3, salesToday: 2, coinsSpentToday: 2500,
  servers: [], recent: [{ name: 'Dana_7', item: 'skin.cop', price: 1100 }], maintenance: { msg: 'soon' },
};

test('loader: nothing for a profile that is not an admin', async () => {
  for (const profile of [null, {}, { admin: 'yes' }]) {
    const t = setup({ profile, routes: { 'GET /api/admin/stats': STATS } });
    await t.admin.load();
    assert.equal(t.calls.length, 0);
    assert.equal(t.els.aItem.innerHTML, '');
  }
});

test('loader: statistics, then shop and news; a stats failure toasts and the rest still loads', async () => {
  const shopReply = { shop: { featured: ['skin.cop', 'skin.nobody'], daily: ['pick.axe', 'glider.dragon', 'skin.kid.arctic'] } };
  const ok = setup({
    routes: { 'GET /api/admin/stats': STATS, 'GET /api/shop': shopReply, 'GET /api/news': { news: [{ id: 9, title: 'hi' }] } },
  });
  await ok.admin.load();
  assert.deepEqual(ok.calls.map((c) => c.path), ['/api/admin/stats', '/api/shop', '/api/news']);
  assert.deepEqual([ok.els.kUsers, ok.els.kMatches, ok.els.kSales, ok.els.kCoins].map((e) => e.textContent), ['12', '3', '2', '2,500']);
  assert.equal(ok.els.aServers.innerHTML, '<tr><td colspan="3">אין שרתים רשומים</td></tr>');
  assert.match(ok.els.aRecent.innerHTML, /השוטר/);
  assert.equal(ok.els.aMaintMsg.value, 'soon');
  assert.equal((ok.els.aItem.innerHTML.match(/<option/g) || []).length, 176);
  assert.match(ok.els.aF1.innerHTML, /value="skin.cop" selected/);
  assert.doesNotMatch(ok.els.aF2.innerHTML, /selected/);
  assert.doesNotMatch(ok.els.aF1.innerHTML, /value="skin.oxu"/, 'free items are not offered to the shop');
  assert.equal((ok.els.aDaily.innerHTML.match(/<label class="pick"><span>יומי \d<\/span><select>/g) || []).length, 3);
  assert.match(ok.els.aDaily.innerHTML, /value="glider.dragon" selected/);
  assert.match(ok.els.aNewsList.innerHTML, /data-delnews="9"/);

  const bad = setup({ routes: { 'GET /api/admin/stats': new Error('אין הרשאה'), 'GET /api/shop': shopReply } });
  bad.els.kUsers.textContent = '–';
  bad.els.aNewsList.innerHTML = 'earlier';
  await bad.admin.load();
  assert.deepEqual(bad.toasts, [{ text: 'אין הרשאה', bad: true }]);
  assert.equal(bad.els.kUsers.textContent, '–');
  assert.match(bad.els.aF1.innerHTML, /selected/, 'the shop selects still load');
  assert.equal(bad.els.aNewsList.innerHTML, 'earlier', 'a failed news request leaves the list');
});

test('look-up selects the player; actions address its id; a new or failed look-up or an edit lets it go', async () => {
  let found = true;
  const dana = { id: 'u42', name: 'Dana_7', coins: 10, owned: [], wins: 1, banned: true };
  const t = setup({
    routes: {
      'GET /api/admin/user': () => (found ? { user: dana, match: 'name' } : new Error('לא נמצא שחקן')),
      'POST /api/admin/give': { ok: true, user: { ...dana, owned: ['pick.axe'] } },
      'POST /api/admin/ban': (b) => ({ ok: true, user: { ...dana, owned: ['pick.axe'], banned: b.banned } }),
      'POST /api/admin/coins': new Error('no'),
    },
  });
  const disabled = () => PLAYER_BUTTONS.map((n) => t.els[n].disabled);
  // Nobody shown at first: the actions are disabled and send nothing even when clicked.
  assert.deepEqual(disabled(), [true, true, true, true, true]);
  assert.equal(t.els.aTarget.textContent, 'לא נבחר שחקן');
  t.els.aUser.value = ' dana ';
  t.els.aItem.value = 'pick.axe';
  await t.els.aGive.click();
  assert.equal(t.calls.length, 0);
  assert.deepEqual(t.toasts.at(-1), { text: 'בחר שחקן לפי שם או מזהה דיסקורד', bad: true });

  await t.els.aFind.click();
  assert.equal(t.calls.at(-1).path, '/api/admin/user?q=dana');
  assert.equal(t.els.aUserInfo.className, 'msg good');
  assert.equal(t.els.aUserInfo.innerHTML, '<bdi>Dana_7</bdi> · 10 מטבעות · 0 פריטים · 1 ניצחונות · חסום · #u42 לפי שם');
  assert.equal(t.els.aTarget.textContent, 'הפעולות על: Dana_7 · #u42');
  assert.deepEqual(disabled(), [false, false, false, false, false]);
  await t.els.aGive.click();
  assert.deepEqual(t.calls.at(-1).body, { user: 'u42', item: 'pick.axe' });
  assert.deepEqual(t.toasts.at(-1), { text: 'הפריט נשלח', bad: false });
  assert.match(t.els.aUserInfo.innerHTML, / · 1 פריטים · /, 'the line shows the record the reply carries');
  // Unban: the player line drops "חסום".
  await t.els.aUnban.click();
  assert.deepEqual(t.calls.at(-1).body, { user: 'u42', banned: false });
  assert.equal(t.els.aUserInfo.innerHTML, '<bdi>Dana_7</bdi> · 10 מטבעות · 1 פריטים · 1 ניצחונות · #u42 לפי שם');

  // An edit of the field lets the player go.
  t.els.aUser.type('someone else');
  assert.deepEqual(disabled(), [true, true, true, true, true]);
  assert.equal(t.admin.selected, null);
  assert.equal(t.els.aTarget.textContent, 'לא נבחר שחקן');
  assert.equal(t.els.aUserInfo.textContent, '');
  const sent = t.calls.length;
  await t.els.aGive.click();
  await t.els.aCoins.click();
  await t.els.aFullLocker.click();
  assert.equal(t.calls.length, sent, 'nothing reaches the player shown before the edit');

  // A failed look-up after a successful one leaves nobody selected.
  t.els.aUser.value = 'dana';
  await t.els.aFind.click();
  assert.equal(t.admin.selected.id, 'u42');
  found = false;
  t.els.aUser.value = 'ghost_player';
  await t.els.aFind.click();
  assert.equal(t.els.aUserInfo.className, 'msg bad');
  assert.equal(t.els.aUserInfo.textContent, 'לא נמצא שחקן');
  assert.equal(t.admin.selected, null);
  assert.deepEqual(disabled(), [true, true, true, true, true]);
});

test('a look-up answered after the field changed selects nobody', async () => {
  let release;
  const t = setup({
    routes: { 'GET /api/admin/user': () => new Promise((r) => { release = () => r({ user: { id: 'u1', name: 'A' } }); }) },
  });
  t.els.aUser.value = 'a';
  const pending = t.els.aFind.click();
  await new Promise((r) => setImmediate(r));
  t.els.aUser.type('b');
  release();
  await pending;
  assert.equal(t.admin.selected, null);
  assert.equal(t.els.aGive.disabled, true);
});

test('shop actions report in aShopMsg; reset reloads the console', async () => {
  const t = setup({
    routes: { 'POST /api/admin/shop': (b) => (b.reset ? new Error('נכשל') : {}), 'GET /api/admin/stats': STATS },
  });
  t.els.aF1.value = 'skin.cop';
  t.els.aF2.value = 'pick.neon';
  t.els.aDaily.querySelectorAll = () => [{ value: 'glider.storm' }, { value: 'skin.gorvu.lava' }];
  await t.els.aShop.click();
  assert.deepEqual(t.calls.at(-1).body, { featured: ['skin.cop', 'pick.neon'], daily: ['glider.storm', 'skin.gorvu.lava'] });
  assert.equal(t.els.aShopMsg.className, 'msg good');
  assert.equal(t.els.aShopMsg.textContent, 'החנות של היום נקבעה');

  await t.els.aShopReset.click();
  assert.equal(t.els.aShopMsg.className, 'msg bad');
  assert.equal(t.els.aShopMsg.textContent, 'נכשל');
  assert.equal(t.calls.at(-1).path, '/api/shop', 'the loader ran after the failed reset');
  assert.equal(t.toasts.length, 0);
});

test('news: publish empties the fields whatever the outcome and refreshes; delete reloads', async () => {
  const t = setup({
    routes: { 'POST /api/admin/news': (b) => (b.title === '' ? new Error('חסרה כותרת') : {}), 'GET /api/admin/stats': STATS },
  });
  t.els.aNewsT.value = '';
  t.els.aNewsB.value = 'body';
  await t.els.aNews.click();
  assert.deepEqual(t.calls[0].body, { title: '', body: 'body' });
  assert.deepEqual(t.toasts, [{ text: 'חסרה כותרת', bad: true }]);
  assert.equal(t.els.aNewsB.value, '');
  assert.equal(t.calls[1].path, '/api/admin/stats', 'the console reloads');
  assert.equal(t.counts().refreshes, 1);

  const before = t.calls.length;
  await t.els.aNewsList.click({ closest: (sel) => (sel === '[data-delnews]' ? { getAttribute: () => '7' } : null) });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(t.calls[before].body, { delete: 7 });
  assert.equal(t.calls[before + 1].path, '/api/admin/stats');
});

test('shop days ahead: the days set by hand are named; a chosen day fills the selects and is sent', async () => {
  const days = ['2031-03-04', '2031-03-05', '2031-03-06', '2031-03-07', '2031-03-08', '2031-03-09', '2031-03-10'].map((date, n) => ({
    date, featured: ['skin.cop', 'skin.boss'], daily: n === 2 ? ['glider.storm', 'pick.axe'] : ['pick.axe'], manual: n === 1 || n === 2,
  }));
  const u = setup({ routes: {
    'GET /api/admin/stats': STATS,
    'GET /api/shop': { shop: { featured: ['skin.cop', 'skin.boss'], daily: ['pick.axe'] } },
    'GET /api/news': { news: [] },
    'GET /api/admin/shop-days': { days },
    'POST /api/admin/shop': (b) => ({ ok: true, shop: { date: b.day } }),
  }, extra: ['aShopDay', 'aShopDays'] });
  await u.admin.load();
  assert.equal(shopDayName('2031-03-04', 0), 'היום (04.03)');
  assert.equal(shopDayName('2031-03-05', 1), 'מחר (05.03)');
  assert.match(shopDayName('2031-03-06', 2), /^יום .+ \(06\.03\)$/);
  assert.equal(u.els.aShopDays.textContent, `נקבעו ידנית: מחר (05.03), ${shopDayName('2031-03-06', 2)}`);
  assert.equal((u.els.aShopDay.innerHTML.match(/<option/g) || []).length, 7);
  assert.match(u.els.aShopDay.innerHTML, /<option value="2031-03-04" selected>היום \(04.03\)<\/option>/);
  assert.match(u.els.aShopDay.innerHTML, /<option value="2031-03-05">מחר \(05.03\) · נקבעה ידנית<\/option>/);
  assert.equal(u.els.aShop.textContent, 'קבע חנות להיום');

  u.els.aShopDay.value = '2031-03-06';
  u.admin.chooseShopDay('2031-03-06');
  assert.equal(u.els.aShop.textContent, 'קבע חנות ליום הזה');
  assert.match(u.els.aDaily.innerHTML, /value="glider.storm" selected/);
  u.els.aF1.value = 'skin.cop';
  u.els.aF2.value = 'skin.boss';
  u.els.aDaily.querySelectorAll = () => [{ value: 'glider.storm' }];
  await u.els.aShop.click();
  const posted = u.calls.filter((c) => c.method === 'POST').at(-1);
  assert.deepEqual(posted.body, { featured: ['skin.cop', 'skin.boss'], daily: ['glider.storm'], day: '2031-03-06' });
  assert.equal(u.els.aShopMsg.textContent, `החנות של ${shopDayName('2031-03-06', 2)} נקבעה`);
  assert.equal(u.admin.shopDay, '2031-03-06', 'the chosen day stays chosen after the reload');
  // Today's shop is sent without a day, as before.
  u.admin.chooseShopDay('2031-03-04');
  await u.els.aShop.click();
  assert.equal(u.calls.filter((c) => c.method === 'POST').at(-1).body.day, undefined);
});

test('news: an entry is edited under its id; cancelling goes back to a new entry', async () => {
  const t = setup({
    routes: {
      'GET /api/admin/stats': STATS,
      'GET /api/shop': { shop: { featured: [], daily: [] } },
      'GET /api/news': { news: [{ id: 3, title: 'ישן', body: 'גוף' }] },
      'POST /api/admin/news': { ok: true, id: 3 },
    },
  });
  await t.admin.load();
  const edit = (id) => t.els.aNewsList.click({ closest: (sel) => (sel === '[data-editnews]' ? { getAttribute: () => id } : null) });
  await edit('3');
  assert.deepEqual([t.els.aNewsT.value, t.els.aNewsB.value, t.els.aNews.textContent, t.els.aNewsCancel.hidden], ['ישן', 'גוף', 'שמור', false]);
  t.els.aNewsT.value = 'חדש';
  await t.els.aNews.click();
  const posted = t.calls.find((c) => c.method === 'POST');
  assert.deepEqual(posted.body, { id: 3, title: 'חדש', body: 'גוף' });
  assert.deepEqual(t.toasts.at(-1), { text: 'נשמר', bad: false });
  assert.deepEqual([t.els.aNewsT.value, t.els.aNews.textContent, t.els.aNewsCancel.hidden, t.admin.editing], ['', 'פרסם', true, null]);

  await edit('3');
  await t.els.aNewsCancel.click();
  assert.deepEqual([t.els.aNewsT.value, t.els.aNews.textContent, t.admin.editing], ['', 'פרסם', null]);
  await edit('99');
  assert.equal(t.admin.editing, null, 'an id not in the list edits nothing');
});

test('full locker: refuses when nobody is shown, then grants to the player shown', async () => {
  const t = setup({
    routes: {
      'POST /api/admin/full-locker': { user: { id: 'u9', name: 'Ori', owned: new Array(176).fill('i') }, granted: 170 },
      'GET /api/admin/user': { user: { id: 'u9', name: 'Ori', owned: [] }, match: 'name', others: [] },
    },
  });
  t.els.aUser.value = 'ori';
  await t.els.aFullLocker.click();
  assert.equal(t.calls.length, 0, 'a typed name is never acted on unseen');
  assert.deepEqual(t.toasts, [{ text: 'בחר שחקן לפי שם או מזהה דיסקורד', bad: true }]);

  // after the look-up, the grant takes the id found
  await t.els.aFind.click();
  await t.els.aFullLocker.click();
  assert.equal(t.calls[0].path, '/api/admin/user?q=ori');
  assert.deepEqual(t.calls[1].body, { user: 'u9' });
  assert.equal(t.admin.selected.id, 'u9');
  assert.equal(t.els.aUserInfo.innerHTML, '<bdi>Ori</bdi> · 176 פריטים');
  t.els.aUserInfo.className = 'msg bad';
  await t.els.aFullLocker.click();
  assert.equal(t.els.aUserInfo.className, 'msg bad', 'classes unchanged');
  assert.deepEqual(t.toasts.at(-1), { text: 'פול לוקר ניתן לשחקן Ori · נוספו 170 פריטים', bad: false });
  assert.equal(t.els.aFullLocker.disabled, false);
});

test('publish a release: pick, publish, then home with the play bar; failures in aPubMsg', async () => {
  const state = { progress: { state: 'publishing' } };
  let refuse = false;
  const t = setup({
    local: {
      '/api/pick': (b) => ({ path: b.kind === 'folder' ? 'C:\\rel' : '' }),
      '/api/publish': () => (refuse ? new Error('busy') : state),
    },
  });
  await t.els.aPublish.click();
  assert.deepEqual(t.localCalls, [
    { path: '/api/pick', body: { kind: 'folder' } },
    { path: '/api/publish', body: { dir: 'C:\\rel', token: 'tok-1' } },
  ]);
  assert.equal(t.launcher.state, state);
  assert.deepEqual(t.shown, ['home']);
  assert.equal(t.counts().renders, 1);

  refuse = true;
  await t.els.aPublish.click();
  assert.equal(t.els.aPubMsg.className, 'msg bad');
  assert.equal(t.els.aPubMsg.textContent, 'busy');
  assert.deepEqual(t.shown, ['home']);
});

test('launcher upload: a cancelled dialog changes nothing; success and failure in aPubMsg', async () => {
  let picked = '';
  let reply = { ok: true, size: 12_345_678, version: '1.4.2' };
  const t = setup({ local: { '/api/pick': () => ({ path: picked }), '/api/publish-launcher': () => reply } });
  await t.els.aLauncher.click();
  assert.deepEqual(t.localCalls.map((c) => c.path), ['/api/pick']);
  assert.equal(t.els.aPubMsg.textContent, '');

  picked = '/tmp/l.zip';
  await t.els.aLauncher.click();
  assert.deepEqual(t.localCalls.at(-1), { path: '/api/publish-launcher', body: { file: '/tmp/l.zip', token: 'tok-1' } });
  assert.equal(t.els.aPubMsg.className, 'msg good');
  assert.equal(t.els.aPubMsg.innerHTML, "הלאנצ'ר <bdi>1.4.2</bdi> עלה (<bdi>12.3 MB</bdi>). כתובת ההורדה: <bdi>http://127.0.0.1:8787/download</bdi>" +
    ' · התקנה: <bdi>http://127.0.0.1:8787/launcher/setup</bdi>');

  reply = new Error('צריך לבחור קובץ zip');
  await t.els.aLauncher.click();
  assert.equal(t.els.aPubMsg.className, 'msg bad');
  assert.equal(t.els.aPubMsg.textContent, 'צריך לבחור קובץ zip');
});

test('actions that can change the owner\'s own coins, items or the maintenance notice refresh the account', async () => {
  const cases = [
    // control, request succeeds, refreshes expected
    ['aCoins', true, 1], ['aGive', true, 1], ['aMaintOn', true, 1], ['aMaintOff', true, 1], ['aBan', true, 1],
    ['aGive', false, 0], ['aShop', true, 0], ['aMaintOn', false, 0],
  ];
  for (const [control, ok, want] of cases) {
    const routes = {
      'POST /api/admin/coins': ok ? {} : new Error('no'),
      'POST /api/admin/give': ok ? {} : new Error('no'),
      'POST /api/admin/maintenance': ok ? {} : new Error('no'),
      'POST /api/admin/ban': ok ? {} : new Error('no'),
      'POST /api/admin/shop': ok ? {} : new Error('no'),
      'GET /api/admin/user': { user: { id: 'u1', name: 'admin', coins: 1, owned: [], wins: 0 } },
    };
    const t = setup({ routes });
    t.els.aUser.value = 'admin';
    await t.admin.find();
    await t.admin.action(control);
    assert.equal(t.counts().refreshes, want, `${control} ${ok}`);
  }
  const locker = setup({
    routes: {
      'POST /api/admin/full-locker': { user: { id: 'u1', name: 'admin', owned: [] }, granted: 1200 },
      'GET /api/admin/user': { user: { id: 'u1', name: 'admin', owned: [] } },
    },
  });
  locker.els.aUser.value = 'admin';
  await locker.admin.find();
  await locker.els.aFullLocker.click();
  assert.equal(locker.counts().refreshes, 1);
  assert.deepEqual(locker.toasts.at(-1), { text: 'פול לוקר ניתן לשחקן admin · נוספו 1,200 פריטים', bad: false });
});

test('signing key line: present and matching, another key, required and missing, none', () => {
  const cases = [
    [{ present: true, matches: true, required: true }, 'good', 'מפתח חתימה קיים ותואם למפתח שבלאנצ\'ר. כל גרסה תפורסם חתומה.'],
    [{ present: true, matches: true, required: false }, 'good', 'מפתח חתימה קיים. כל גרסה תפורסם חתומה. העתק את המפתח הציבורי לבניית הלאנצ\'ר.'],
    [{ present: true, matches: false, required: true }, 'bad', 'מפתח החתימה חסר או אינו תואם'],
    [{ present: false, matches: false, required: true }, 'bad', 'מפתח החתימה חסר או אינו תואם'],
    [{ present: false, matches: false, required: false }, '', 'אין מפתח חתימה: גרסאות יפורסמו בלי חתימה.'],
    [undefined, '', 'אין מפתח חתימה: גרסאות יפורסמו בלי חתימה.'],
  ];
  for (const [k, tone, text] of cases) assert.deepEqual(signingKeyState(k), { tone, text }, JSON.stringify(k));
});

test('signing key box: the console loads it, creates a key once and shows the public key escaped', async () => {
  const pem = '-----BEGIN PUBLIC KEY-----\nMFkw<b>x</b>\n-----END PUBLIC KEY-----\n';
  let key = { present: false, publicKey: '', required: false, matches: false };
  let refuse = false;
  const t = setup({
    routes: { 'GET /api/admin/stats': {}, 'GET /api/shop': { shop: { featured: [], daily: [] } }, 'GET /api/news': { news: [] } },
    local: {
      '/api/signing-key': () => key,
      '/api/signing-key/create': () => {
        if (refuse) return new Error('כבר יש מפתח חתימה');
        key = { present: true, publicKey: pem, required: false, matches: true };
        return { publicKey: pem };
      },
    },
  });
  await t.admin.load();
  assert.equal(t.els.aKeyState.className, 'msg');
  assert.equal(t.els.aKeyState.textContent, 'אין מפתח חתימה: גרסאות יפורסמו בלי חתימה.');
  assert.equal(t.els.aKeyCreate.hidden, false);
  assert.equal(t.els.aKeyPub.hidden, true);

  await t.els.aKeyCreate.click();
  assert.deepEqual(t.localCalls.map((c) => c.path).slice(-2), ['/api/signing-key/create', '/api/signing-key']);
  assert.equal(t.els.aKeyState.className, 'msg good');
  assert.equal(t.els.aKeyCreate.hidden, true);
  assert.equal(t.els.aKeyPub.hidden, false);
  assert.equal(t.els.aKeyPub.innerHTML, '-----BEGIN PUBLIC KEY-----\nMFkw&lt;b&gt;x&lt;/b&gt;\n-----END PUBLIC KEY-----\n');
  assert.equal(t.els.aKeyCreate.disabled, false);

  refuse = true;
  await t.els.aKeyCreate.click();
  assert.equal(t.els.aKeyState.className, 'msg bad');
  assert.equal(t.els.aKeyState.textContent, 'כבר יש מפתח חתימה');
  assert.equal(t.els.aKeyPub.innerHTML.includes('&lt;b&gt;'), true, 'the public key stays shown');
});
