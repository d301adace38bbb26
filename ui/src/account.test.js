import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  pickupFragment, loginErrorText, validName, createAccount, newsMarkup, giftsMarkup, RETRY_MS, NEWS_FAILED_TEXT,
} from './account.js';
import { createTokenStore, serviceBase, createServiceCall } from './service.js';

function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => data.set(k, String(v)),
    removeItem: (k) => data.delete(k),
  };
}

function reply(status, body) {
  const text = typeof body === 'string' ? body : JSON.stringify(body ?? {});
  return { ok: status >= 200 && status < 300, status, text: async () => text, json: async () => JSON.parse(text) };
}

// Elements made on first use: plain objects with the properties the account
// code sets.
function fakeElements() {
  return new Proxy({}, {
    get(target, name) {
      if (!(name in target)) {
        target[name] = { hidden: false, textContent: '', innerHTML: '', className: '', disabled: false, value: '', src: '' };
      }
      return target[name];
    },
  });
}

const tick = () => new Promise((r) => setImmediate(r));

// A fake game service: routes "METHOD /path" to [status, body] or a function.
function fakeService(routes) {
  const calls = [];
  const fetchFn = async (url, init) => {
    const path = url.replace('https://svc.test', '');
    calls.push({ method: init.method, path, headers: init.headers, body: init.body });
    const route = routes[`${init.method} ${path}`];
    if (!route) return reply(404, { error: 'no route' });
    const [status, body] = typeof route === 'function' ? route(init) : route;
    return reply(status, body);
  };
  return { fetchFn, calls };
}

// The service client the page builds in main.js, over a fake fetch.
function serviceClient(fetchFn, tokens, base) {
  let unauthorized = () => {};
  return {
    tokens,
    base,
    call: createServiceCall({ fetchFn, base, tokens, onUnauthorized: () => unauthorized() }),
    onUnauthorized(fn) {
      unauthorized = fn;
    },
  };
}

// The launcher's sign-in requests, answered by `local` handlers by path.
function fakeLauncher(local, localCalls) {
  const call = async (path) => {
    localCalls.push(path);
    const handler = local[path];
    if (!handler) throw new Error('no local route');
    return handler();
  };
  return { login: () => call('/api/login'), authPoll: () => call('/api/auth-poll') };
}

function setup({ routes = {}, local = {}, token = '', now, fetchFn } = {}) {
  const storage = memoryStorage(token ? { vlx_token: token } : {});
  const tokens = createTokenStore(() => storage);
  const service = fakeService(routes);
  const localCalls = [];
  const toasts = [];
  const timers = [];
  let playbarRenders = 0;
  let backs = 0;
  const els = fakeElements();
  els.loginTop.innerHTML = '<svg></svg>התחבר עם Discord';
  const account = createAccount(els, {
    service: serviceClient(fetchFn ?? service.fetchFn, tokens, () => 'https://svc.test'),
    launcher: fakeLauncher(local, localCalls),
    toast: (text, bad = false) => toasts.push({ text, bad }),
    renderPlaybar: () => playbarRenders++,
    sleep: tick,
    now: now ?? (() => 0),
    setTimeoutFn: (fn, ms) => timers.push({ fn, ms }),
    onServiceBack: () => backs++,
  });
  return {
    account, els, storage, tokens, service, localCalls, toasts, timers, renders: () => playbarRenders, backs: () => backs,
  };
}

const PROFILE = {
  name: 'Dana_7', discord: 'dana#1', avatar: '', coins: 12345, wins: 3, kills: 41,
  owned: ['skin.oxu', 'pick.default'], inbox: [], admin: false,
};

test('token store: absent, written, removed, and storage that fails', () => {
  const storage = memoryStorage();
  const tokens = createTokenStore(() => storage);
  assert.equal(tokens.read(), '');
  tokens.write('abc');
  assert.equal(storage.data.get('vlx_token'), 'abc');
  assert.equal(tokens.read(), 'abc');
  tokens.write('');
  assert.equal(storage.data.has('vlx_token'), false);

  const broken = createTokenStore(() => {
    throw new Error('SecurityError');
  });
  assert.equal(broken.read(), '');
  assert.doesNotThrow(() => broken.write('abc'));
});

test('fragment pickup stores the token, reports the error and clears the address', () => {
  const cases = [
    ['http://127.0.0.1:47200/#token=t%2B1', '/', 't+1', '', true],
    ['http://127.0.0.1:47200/#error=banned', '/', '', 'banned', true],
    ['http://127.0.0.1:47200/#error=oauth', '/', '', 'oauth', true],
    ['http://127.0.0.1:47200/#', '/', '', '', true],
    ['http://127.0.0.1:47200/index.html', '/index.html', '', '', true],
    ['http://127.0.0.1:47200/', '/', '', '', false],
  ];
  for (const [href, pathname, token, error, replaced] of cases) {
    const storage = memoryStorage();
    const tokens = createTokenStore(() => storage);
    const replacements = [];
    const got = pickupFragment({
      location: { href, pathname },
      history: { replaceState: (_s, _t, url) => replacements.push(url) },
      tokens,
    });
    assert.equal(got, error, href);
    assert.equal(tokens.read(), token, href);
    assert.deepEqual(replacements, replaced ? ['/'] : [], href);
  }
  assert.equal(loginErrorText('banned'), 'החשבון חסום.');
  assert.equal(loginErrorText('failed'), 'ההתחברות עם Discord לא הצליחה. נסה שוב.');
});

test('validName: 3 to 16 ASCII letters, digits and underscores', () => {
  const good = ['abc', 'Dana_7', 'A'.repeat(16), '___', '007'];
  const bad = ['ab', 'A'.repeat(17), 'da-na', 'da na', 'דנה', 'dana!', '', 'dänä'];
  for (const n of good) assert.equal(validName(n), true, n);
  for (const n of bad) assert.equal(validName(n), false, n);
});

test('serviceBase drops trailing slashes and is empty without a state', () => {
  assert.equal(serviceBase(null), '');
  assert.equal(serviceBase({ settings: { worker: 'https://svc.test//' } }), 'https://svc.test');
  assert.equal(serviceBase({ settings: { worker: 'http://127.0.0.1:8787' } }), 'http://127.0.0.1:8787');
});

test('service call helper: headers, body, errors and 401', async () => {
  const storage = memoryStorage();
  const tokens = createTokenStore(() => storage);
  let unauthorized = 0;
  const { fetchFn, calls } = fakeService({
    'GET /api/news': [200, { news: [] }],
    'GET /api/plain': [200, 'not json'],
    'GET /api/boom': [500, 'oops'],
    'POST /api/name': [400, { error: 'השם תפוס' }],
    'GET /api/me': [401, { error: 'unauthorized' }],
  });
  const service = createServiceCall({ fetchFn, base: () => 'https://svc.test', tokens, onUnauthorized: () => unauthorized++ });

  assert.deepEqual(await service('GET', '/api/news'), { news: [] });
  assert.deepEqual(calls[0].headers, { 'content-type': 'application/json' });
  assert.equal(calls[0].body, undefined);
  assert.deepEqual(await service('GET', '/api/plain'), {});
  await assert.rejects(service('GET', '/api/boom'), { message: 'שגיאה 500' });
  await assert.rejects(service('POST', '/api/name', { name: 'x' }), { message: 'השם תפוס' });
  assert.equal(calls.at(-1).body, '{"name":"x"}');

  // 401 without a token: just a failure.
  await assert.rejects(service('GET', '/api/me'), { message: 'unauthorized' });
  assert.equal(unauthorized, 0);
  tokens.write('tok');
  await assert.rejects(service('GET', '/api/me'), { message: 'unauthorized' });
  assert.equal(unauthorized, 1);
  assert.equal(calls.at(-1).headers.authorization, 'Bearer tok');
});

test('news and gift markup escape what the service sends', () => {
  const news = newsMarkup([{ id: 1, title: '<b>חדש</b>', body: 'a & b', created: '2024-05-01T10:00:00Z' }]);
  assert.equal(
    news,
    '<article><span class="when">1.5.2024</span><b>&lt;b&gt;חדש&lt;/b&gt;</b><p>a &amp; b</p></article>',
  );
  for (const empty of [[], undefined]) {
    assert.equal(
      newsMarkup(empty),
      '<article><b>ברוכים הבאים!</b><p>חנות חדשה כל יום, קבוצות עם חברים ושרת אונליין עד 50 שחקנים.</p></article>',
    );
  }
  const gifts = giftsMarkup([
    { item: 'skin.oxu.gold', from: 'Ben', msg: 'יום "הולדת" <3' },
    { item: 'skin.unknown', from: '<i>x</i>', msg: '' },
  ]);
  assert.equal(
    gifts,
    '<div class="news"><article><span class="when">מתנה</span><b>אוקסו זהב</b><p>מאת Ben · "יום &quot;הולדת&quot; &lt;3"</p></article></div>' +
      '<div class="news"><article><span class="when">מתנה</span><b>skin.unknown</b><p>מאת &lt;i&gt;x&lt;/i&gt;</p></article></div>',
  );
  assert.equal(giftsMarkup(undefined), '');
});

test('service refresh: signed in, news, maintenance, servers and the account', async () => {
  const { account, els, renders } = setup({
    token: 'tok',
    routes: {
      'GET /api/news': [200, { news: [], maintenance: { on: true, msg: '' } }],
      'GET /api/me': [200, { profile: { ...PROFILE, admin: true, inbox: [{ item: 'pick.axe', from: 'Ben', msg: '' }] } }],
      'GET /api/servers': [200, { servers: [{ players: 7 }, { players: 2 }] }],
    },
  });
  await account.refresh();
  assert.equal(els.cfDot.className, 'dot ok');
  assert.equal(els.cfState.textContent, 'שרת: מחובר');
  assert.match(els.news.innerHTML, /ברוכים הבאים!/);
  assert.equal(els.maint.hidden, false);
  assert.equal(els.maint.textContent, 'תחזוקה: השרת יחזור בקרוב');
  assert.equal(els.gsDot.className, 'dot ok');
  assert.equal(els.gsState.textContent, 'שרת משחקים: 7 מחוברים');
  assert.equal(account.signedIn(), true);
  assert.deepEqual(
    [els.userBox.hidden, els.coinsBox.hidden, els.profileBox.hidden, els.loginTop.hidden, els.navAdmin.hidden],
    [false, false, false, true, false],
  );
  assert.equal(els.coins.textContent, '12,345');
  assert.equal(els.uname.textContent, 'Dana_7');
  assert.equal(els.udiscord.textContent, 'Discord · dana#1');
  assert.match(els.avatar.src, /^data:image\/svg\+xml,/);
  assert.deepEqual([els.pWins.textContent, els.pKills.textContent, els.pItems.textContent], ['3', '41', '2']);
  assert.match(els.inbox.innerHTML, /<b>גרזן יער<\/b><p>מאת Ben<\/p>/);
  assert.ok(renders() >= 1, 'the play bar is redrawn with the signed-in state');
});

test('service refresh: failures and the signed-out look', async () => {
  const { account, els, tokens } = setup({
    token: 'old',
    routes: {
      'GET /api/news': [503, 'down'],
      'GET /api/me': [401, { error: 'expired' }],
    },
  });
  els.news.innerHTML = '<article>earlier</article>';
  els.gsDot.className = 'dot ok';
  await account.refresh();
  assert.equal(els.cfDot.className, 'dot bad');
  assert.equal(els.cfState.textContent, 'שרת: לא זמין');
  assert.equal(els.news.innerHTML, '<article>earlier</article>');
  assert.equal(tokens.read(), '', 'a 401 removes the token');
  assert.equal(account.signedIn(), false);
  assert.equal(els.gsState.textContent, 'שרת משחקים: התחבר כדי לראות');
  assert.equal(els.gsDot.className, 'dot ok', 'the dot keeps its class');
  assert.deepEqual([els.userBox.hidden, els.loginTop.hidden, els.navAdmin.hidden], [true, false, true]);
});

test('service refresh: an empty server list and /api/me failing without 401 keeps the token', async () => {
  const { account, els } = setup({
    token: 'tok',
    routes: {
      'GET /api/news': [200, { news: [{ title: 't', body: 'b', created: '2024-01-02T12:00:00Z' }] }],
      'GET /api/me': [200, { profile: PROFILE }],
      'GET /api/servers': [200, { servers: [] }],
    },
  });
  await account.refresh();
  assert.equal(els.gsDot.className, 'dot bad');
  assert.equal(els.gsState.textContent, 'שרת משחקים: כבוי');
  assert.equal(els.maint.hidden, true);
  assert.equal(els.navAdmin.hidden, true, 'a profile without admin hides the admin button');

  const second = setup({ token: 'tok', routes: { 'GET /api/news': [200, {}], 'GET /api/me': [500, {}] } });
  await second.account.refresh();
  assert.equal(second.account.signedIn(), false);
  assert.equal(second.tokens.read(), 'tok');
});

test('sign-in attempt: polls until a token arrives, then refreshes', async () => {
  let polls = 0;
  const { account, els, tokens, toasts, localCalls } = setup({
    routes: { 'GET /api/news': [200, { news: [] }], 'GET /api/me': [200, { profile: PROFILE }], 'GET /api/servers': [200, { servers: [] }] },
    local: {
      '/api/login': () => undefined,
      '/api/auth-poll': () => {
        polls++;
        if (polls === 2) throw new Error('network');
        return polls < 4 ? { token: '', error: '' } : { token: 'fresh', error: '' };
      },
    },
  });
  els.loginErr.hidden = false;
  await account.signIn();
  assert.equal(polls, 4);
  assert.equal(localCalls[0], '/api/login');
  assert.equal(tokens.read(), 'fresh');
  assert.equal(account.signedIn(), true);
  assert.deepEqual(toasts, [{ text: 'התחברת!', bad: false }]);
  assert.equal(els.loginErr.hidden, true);
  assert.equal(els.loginTop.disabled, false);
  assert.equal(els.loginTop.innerHTML, '<svg></svg>התחבר עם Discord');
});

test('sign-in attempt: errors, a failed start, no service and the ten-minute limit', async () => {
  const banned = setup({ local: { '/api/login': () => undefined, '/api/auth-poll': () => ({ token: '', error: 'banned' }) } });
  await banned.account.signIn();
  assert.equal(banned.els.loginErr.hidden, false);
  assert.equal(banned.els.loginErr.textContent, 'החשבון חסום.');

  const refused = setup({ local: { '/api/login': () => { throw new Error('forbidden'); } } });
  await refused.account.signIn();
  assert.deepEqual(refused.toasts, [{ text: 'forbidden', bad: true }]);
  assert.equal(refused.els.loginTop.disabled, false);

  let clock = 0;
  let polls = 0;
  const slow = setup({
    now: () => clock,
    local: {
      '/api/login': () => undefined,
      '/api/auth-poll': () => {
        polls++;
        clock += 250_000;
        return { token: '', error: '' };
      },
    },
  });
  await slow.account.signIn();
  assert.equal(polls, 3, 'polls at 0 s, 250 s and 500 s; 750 s is past the limit');
  assert.deepEqual(slow.toasts, []);
  assert.equal(slow.els.loginTop.innerHTML, '<svg></svg>התחבר עם Discord');
});

test('a newer sign-in attempt ends the older one and owns the button until it ends', { timeout: 10_000 }, async () => {
  let deliver = false;
  const { account, els, tokens } = setup({
    routes: { 'GET /api/news': [200, {}], 'GET /api/me': [200, { profile: PROFILE }], 'GET /api/servers': [200, { servers: [] }] },
    local: {
      '/api/login': () => undefined,
      '/api/auth-poll': () => (deliver ? { token: 'new', error: '' } : { token: '', error: '' }),
    },
  });
  const first = account.signIn();
  for (let i = 0; i < 5; i++) await tick();
  const second = account.signIn();
  try {
    await first; // would never end if the newer attempt did not stop it
    assert.equal(els.loginTop.disabled, true, 'the newer attempt is still waiting');
    assert.equal(els.loginTop.innerHTML, 'ממשיכים בדפדפן…');
  } finally {
    deliver = true;
    await second;
  }
  assert.equal(tokens.read(), 'new');
  assert.equal(els.loginTop.disabled, false);
  assert.equal(els.loginTop.innerHTML, '<svg></svg>התחבר עם Discord');
});

test('an answer taken by an older attempt ends the newer one and gives the button back', { timeout: 10_000 }, async () => {
  for (const answer of [{ token: 'late', error: '' }, { token: '', error: 'banned' }]) {
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let polls = 0;
    const { account, els, tokens } = setup({
      routes: { 'GET /api/news': [200, {}], 'GET /api/me': [200, { profile: PROFILE }], 'GET /api/servers': [200, { servers: [] }] },
      local: {
        '/api/login': () => undefined,
        // The older attempt's first poll is still under way when the newer attempt begins; the
        // launcher hands the answer to it, and to no later poll.
        '/api/auth-poll': () => (++polls === 1 ? held : { token: '', error: '' }),
      },
    });
    const first = account.signIn();
    while (polls === 0) await tick();
    const second = account.signIn();
    for (let i = 0; i < 5; i++) await tick();
    release(answer);
    await first;
    await second; // would poll for ten minutes if the answer did not end it
    assert.equal(tokens.read(), answer.token);
    assert.equal(account.signedIn(), answer.token !== '');
    assert.equal(els.loginErr.hidden, answer.error === '');
    assert.equal(els.loginTop.disabled, false);
    assert.equal(els.loginTop.innerHTML, '<svg></svg>התחבר עם Discord');
  }
});

test('sign-in attempt without a service address shows a bad toast', async () => {
  const toasts = [];
  const localCalls = [];
  const els = fakeElements();
  const noBase = createAccount(els, {
    service: serviceClient(async () => reply(200, {}), createTokenStore(() => memoryStorage()), () => ''),
    launcher: fakeLauncher({}, localCalls),
    toast: (text, bad) => toasts.push({ text, bad }), renderPlaybar() {}, sleep: tick, now: () => 0,
  });
  await noBase.signIn();
  assert.deepEqual(toasts, [{ text: 'חסרה כתובת שרת בהגדרות', bad: true }]);
  assert.deepEqual(localCalls, []);
  await noBase.refresh();
  assert.equal(els.cfState.textContent, 'שרת: לא הוגדר');
});

test('name change: refused names send nothing; results show in the message line', async () => {
  const { account, els, service } = setup({
    token: 'tok',
    routes: {
      'POST /api/name': (init) =>
        JSON.parse(init.body).name === 'Taken' ? [409, { error: 'השם תפוס' }] : [200, { profile: { ...PROFILE, name: 'New_Name' } }],
    },
  });
  for (const typed of ['ab', 'da-na', 'da na', 'דנה']) {
    els.newName.value = typed;
    await account.saveName();
    assert.equal(els.nameMsg.className, 'msg bad');
    assert.equal(els.nameMsg.textContent, 'אנגלית, מספרים ו-_ בלבד (3–16)');
  }
  assert.equal(service.calls.length, 0);

  els.newName.value = '  New_Name  ';
  await account.saveName();
  assert.equal(service.calls[0].body, '{"name":"New_Name"}');
  assert.equal(els.nameMsg.className, 'msg good');
  assert.equal(els.nameMsg.textContent, 'השם עודכן');
  assert.equal(els.uname.textContent, 'New_Name');

  els.newName.value = 'Taken';
  await account.saveName();
  assert.equal(els.nameMsg.className, 'msg bad');
  assert.equal(els.nameMsg.textContent, 'השם תפוס');
});

test('logout signs out even when the service fails', async () => {
  const { account, tokens, els, service } = setup({ token: 'tok', routes: { 'POST /api/logout': [500, {}] } });
  account.profile = PROFILE;
  await account.logout();
  assert.equal(service.calls[0].body, '{}');
  assert.equal(tokens.read(), '');
  assert.equal(account.signedIn(), false);
  assert.equal(els.loginTop.hidden, false);
});

test('a refresh that gets no answer shows why with a retry, retries with back-off, and recovers', async () => {
  let down = true;
  const ok = fakeService({
    'GET /api/news': [200, { news: [{ title: 'שלום', body: 'b', created: '2024-01-02T12:00:00Z' }] }],
    'GET /api/me': [200, { profile: PROFILE }],
    'GET /api/servers': [200, { servers: [] }],
  });
  const fetchFn = async (url, init) => {
    if (down) throw new TypeError('Failed to fetch');
    return ok.fetchFn(url, init);
  };
  const t = setup({ token: 'tok', fetchFn });
  await t.account.refresh();
  assert.equal(t.els.cfState.textContent, 'שרת: לא זמין');
  assert.match(t.els.news.innerHTML, new RegExp(`<b>${NEWS_FAILED_TEXT}</b><p>השרת לא זמין</p>`));
  assert.match(t.els.news.innerHTML, /<button type="button" class="btn" data-retry="news">נסה שוב<\/button>/);
  assert.equal(t.account.signedIn(), false);
  assert.equal(t.tokens.read(), 'tok', 'no answer is no reason to forget the token');

  // Back-off: each failed retry waits longer, up to the last step, and only one retry waits at a time.
  for (let i = 0; i < RETRY_MS.length + 1; i++) {
    assert.equal(t.timers.length, i + 1);
    assert.equal(t.timers[i].ms, RETRY_MS[Math.min(i, RETRY_MS.length - 1)]);
    await t.account.refresh(); // a refresh from elsewhere while a retry waits adds none
    assert.equal(t.timers.length, i + 1);
    await t.timers[i].fn();
  }
  assert.equal(t.backs(), 0);

  down = false;
  const n = t.timers.length;
  await t.timers[n - 1].fn();
  assert.equal(t.els.cfState.textContent, 'שרת: מחובר');
  assert.match(t.els.news.innerHTML, /<b>שלום<\/b>/);
  assert.equal(t.account.signedIn(), true);
  assert.equal(t.backs(), 1, 'the page is told once that the service is back');
  assert.equal(t.timers.length, n, 'no more retries');

  // A refusal (4xx) is an answer: no retry for it.
  const refused = setup({ routes: { 'GET /api/news': [403, { error: 'אסור' }] } });
  await refused.account.refresh();
  assert.equal(refused.timers.length, 0);
});

test('setProfile keeps the new profile and redraws the header', () => {
  const { account, els } = setup({});
  account.setProfile({ ...PROFILE, coins: 1234567 });
  assert.equal(els.coins.textContent, '1,234,567');
  assert.equal(els.userBox.hidden, false);
  account.setProfile(null);
  assert.equal(account.signedIn(), false);
  assert.equal(els.loginTop.hidden, false);
});
