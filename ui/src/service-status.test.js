import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServiceStatus, newsMarkup, RETRY_MS, NEWS_FAILED_TEXT } from './service-status.js';
import { createAccount } from './account.js';
import { createTokenStore } from './service.js';
import {
  memoryStorage, fakeElements, tick, fakeService, serviceClient, SERVICE_BASE, PROFILE,
} from './page-fakes.js';

// The service status and the account over one set of elements, wired as main.js wires them.
function setup({ routes = {}, token = '', fetchFn, base = () => SERVICE_BASE } = {}) {
  const storage = memoryStorage(token ? { vlx_token: token } : {});
  const tokens = createTokenStore(() => storage);
  const service = fakeService(routes);
  const client = serviceClient(fetchFn ?? service.fetchFn, tokens, base);
  const timers = [];
  let playbarRenders = 0;
  let backs = 0;
  const els = fakeElements();
  let status = null;
  const account = createAccount(els, {
    service: client,
    launcher: {},
    toast() {},
    renderPlaybar: () => playbarRenders++,
    refreshService: () => status.refresh(),
    sleep: tick,
    now: () => 0,
  });
  status = createServiceStatus(els, {
    service: client,
    account: { loadProfile: () => account.refresh(), signedIn: () => account.signedIn() },
    setTimeoutFn: (fn, ms) => timers.push({ fn, ms }),
    onServiceBack: () => backs++,
  });
  return { status, account, els, tokens, service, timers, renders: () => playbarRenders, backs: () => backs };
}

test('news markup escapes what the service sends; no news shows the welcome', () => {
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
});

test('service refresh: signed in, news, maintenance, servers and the account', async () => {
  const { status, account, els, renders } = setup({
    token: 'tok',
    routes: {
      'GET /api/news': [200, { news: [], maintenance: { on: true, msg: '' } }],
      'GET /api/me': [200, { profile: { ...PROFILE, admin: true, inbox: [{ item: 'pick.axe', from: 'Ben', msg: '' }] } }],
      'GET /api/servers': [200, { servers: [{ players: 7 }, { players: 2 }] }],
    },
  });
  await status.refresh();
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
  const { status, account, els, tokens } = setup({
    token: 'old',
    routes: {
      'GET /api/news': [503, 'down'],
      'GET /api/me': [401, { error: 'expired' }],
    },
  });
  els.news.innerHTML = '<article>earlier</article>';
  els.gsDot.className = 'dot ok';
  await status.refresh();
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
  const { status, els } = setup({
    token: 'tok',
    routes: {
      'GET /api/news': [200, { news: [{ title: 't', body: 'b', created: '2024-01-02T12:00:00Z' }] }],
      'GET /api/me': [200, { profile: PROFILE }],
      'GET /api/servers': [200, { servers: [] }],
    },
  });
  await status.refresh();
  assert.equal(els.gsDot.className, 'dot bad');
  assert.equal(els.gsState.textContent, 'שרת משחקים: כבוי');
  assert.equal(els.maint.hidden, true);
  assert.equal(els.navAdmin.hidden, true, 'a profile without admin hides the admin button');

  const second = setup({ token: 'tok', routes: { 'GET /api/news': [200, {}], 'GET /api/me': [500, {}] } });
  await second.status.refresh();
  assert.equal(second.account.signedIn(), false);
  assert.equal(second.tokens.read(), 'tok');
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
  await t.status.refresh();
  assert.equal(t.els.cfState.textContent, 'שרת: לא זמין');
  assert.match(t.els.news.innerHTML, new RegExp(`<b>${NEWS_FAILED_TEXT}</b><p>השרת לא זמין</p>`));
  assert.match(t.els.news.innerHTML, /<button type="button" class="btn" data-retry="news">נסה שוב<\/button>/);
  assert.equal(t.account.signedIn(), false);
  assert.equal(t.tokens.read(), 'tok', 'no answer is no reason to forget the token');

  // Back-off: each failed retry waits longer, up to the last step, and only one retry waits at a time.
  for (let i = 0; i < RETRY_MS.length + 1; i++) {
    assert.equal(t.timers.length, i + 1);
    assert.equal(t.timers[i].ms, RETRY_MS[Math.min(i, RETRY_MS.length - 1)]);
    await t.status.refresh(); // a refresh from elsewhere while a retry waits adds none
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
  await refused.status.refresh();
  assert.equal(refused.timers.length, 0);
});

test('service refresh asks for the news, then the profile, then the game servers', async () => {
  const t = setup({
    token: 'tok',
    routes: {
      'GET /api/news': [200, { news: [] }],
      'GET /api/me': [200, { profile: PROFILE }],
      'GET /api/servers': [200, { servers: [] }],
    },
  });
  await t.status.refresh();
  assert.deepEqual(t.service.calls.map((c) => c.path), ['/api/news', '/api/me', '/api/servers']);

  const signedOut = setup({ routes: { 'GET /api/news': [200, { news: [] }] } });
  await signedOut.status.refresh();
  assert.deepEqual(signedOut.service.calls.map((c) => c.path), ['/api/news'], 'no token: no profile, no servers');
});

test('which failures bring a retry: no answer or 5xx from the news or the profile, never a refusal', async () => {
  const unreachable = async () => {
    throw new TypeError('Failed to fetch');
  };
  // news answer, /api/me answer, retry expected
  const cases = [
    [[200, {}], [500, {}], true],
    [[200, {}], [404, {}], false],
    [[200, {}], [401, {}], false],
    [[502, {}], [200, { profile: PROFILE }], true],
    [[403, {}], [200, { profile: PROFILE }], false],
    [[403, {}], [500, {}], false],
    [[200, {}], [200, { profile: PROFILE }], false],
  ];
  for (const [news, me, retry] of cases) {
    const t = setup({ token: 'tok', routes: { 'GET /api/news': news, 'GET /api/me': me, 'GET /api/servers': [200, {}] } });
    await t.status.refresh();
    assert.equal(t.timers.length, retry ? 1 : 0, `news ${news[0]}, me ${me[0]}`);
  }
  const t = setup({ token: 'tok', fetchFn: unreachable });
  await t.status.refresh();
  assert.equal(t.timers.length, 1, 'no answer at all');
});

test('without a service address the refresh says so and asks nothing', async () => {
  const t = setup({ token: 'tok', base: () => '' });
  await t.status.refresh();
  assert.equal(t.els.cfState.textContent, 'שרת: לא הוגדר');
  assert.deepEqual(t.service.calls, []);
  assert.deepEqual(t.timers, []);
});
