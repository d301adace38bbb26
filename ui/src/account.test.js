import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  pickupFragment, loginErrorText, validName, createAccount, giftsMarkup, signInAddress,
} from './account.js';
import { createTokenStore, serviceBase, createServiceCall } from './service.js';
import {
  memoryStorage, reply, fakeElements, tick, fakeService, serviceClient, SERVICE_BASE, PROFILE,
} from './page-fakes.js';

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

// An account as main.js builds it. The whole service refresh that a sign-in
// runs is stood in for by the account's own profile load, and counted.
function setup({ routes = {}, local = {}, token = '', now, fetchFn } = {}) {
  const storage = memoryStorage(token ? { vlx_token: token } : {});
  const tokens = createTokenStore(() => storage);
  const service = fakeService(routes);
  const localCalls = [];
  const toasts = [];
  let playbarRenders = 0;
  let serviceRefreshes = 0;
  const els = fakeElements();
  els.loginTop.innerHTML = '<svg></svg>התחבר עם Discord';
  const account = createAccount(els, {
    service: serviceClient(fetchFn ?? service.fetchFn, tokens, () => SERVICE_BASE),
    launcher: fakeLauncher(local, localCalls),
    toast: (text, bad = false) => toasts.push({ text, bad }),
    renderPlaybar: () => playbarRenders++,
    refreshService: () => {
      serviceRefreshes++;
      return account.refresh();
    },
    sleep: tick,
    now: now ?? (() => 0),
  });
  return {
    account, els, storage, tokens, service, localCalls, toasts,
    renders: () => playbarRenders, serviceRefreshes: () => serviceRefreshes,
  };
}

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

test('gift markup escapes what the service sends', () => {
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

test('account refresh: /api/me through setProfile, and the failure that left a token without a profile', async () => {
  const down = async () => {
    throw new TypeError('Failed to fetch');
  };
  // token, /api/me answer (or a fetch), profile after, token after, failure given (its status)
  const cases = [
    ['', [200, { profile: PROFILE }], null, '', null],
    ['tok', [200, { profile: PROFILE }], PROFILE, 'tok', null],
    ['tok', [200, {}], null, 'tok', null],
    ['tok', [401, { error: 'expired' }], null, '', null],
  ];
  for (const [token, me, profile, tokenAfter, failure] of cases) {
    const what = `${token || 'no token'} ${typeof me === 'function' ? 'unreachable' : me[0]}`;
    const t = setup({ token, routes: typeof me === 'function' ? {} : { 'GET /api/me': me }, fetchFn: typeof me === 'function' ? me : undefined });
    t.account.setProfile({ ...PROFILE, name: 'Earlier' });
    const given = [];
    const setProfile = t.account.setProfile;
    t.account.setProfile = (p) => {
      given.push(p ?? null);
      setProfile(p);
    };
    const got = await t.account.refresh();
    // A 401 signs out through the service client first, so setProfile may be given the same twice.
    assert.ok(given.length >= 1, `${what}: the profile is changed through setProfile`);
    for (const p of given) assert.deepEqual(p, profile, what);
    assert.deepEqual(t.account.profile, profile, what);
    assert.equal(t.tokens.read(), tokenAfter, what);
    assert.equal(got === null ? null : got.status, failure, what);
    assert.deepEqual(t.els.userBox.hidden, profile === null, what);
    assert.equal(t.service.calls.filter((c) => c.path === '/api/me').length, token && typeof me !== 'function' ? 1 : 0, what);
  }
});

test('a service that does not answer never signs the player out: the profile stays, marked offline', async () => {
  const down = async () => {
    throw new TypeError('Failed to fetch');
  };
  for (const [what, me] of [['unreachable', down], ['500', [500, {}]]]) {
    const t = setup({ token: 'tok', routes: typeof me === 'function' ? {} : { 'GET /api/me': me }, fetchFn: typeof me === 'function' ? me : undefined });
    t.account.setProfile({ ...PROFILE, name: 'Earlier' });
    const got = await t.account.refresh();
    assert.equal(got.status, what === '500' ? 500 : 0, what);
    assert.equal(t.account.profile.name, 'Earlier', what);
    assert.equal(t.account.offline, true, what);
    assert.equal(t.tokens.read(), 'tok', what);
    assert.equal(t.els.userBox.hidden, false, what);
    assert.equal(t.els.udiscord.textContent, 'אין חיבור לשרת · לא מקוון', what);
  }
});

test('a gift that arrived shows a notice at the refresh that brings it', async () => {
  const before = { ...PROFILE, inbox: [] };
  const after = { ...PROFILE, inbox: [{ item: 'glider.check', from: 'admin', msg: '' }] };
  const t = setup({ token: 'tok', routes: { 'GET /api/me': [200, { profile: after }] } });
  t.account.setProfile(before);
  await t.account.refresh();
  assert.deepEqual(t.toasts, [{ text: 'קיבלת מתנה: משבצות מאת admin', bad: false }]);
  await t.account.refresh();
  assert.equal(t.toasts.length, 1, 'once');
});

test('saving a name while signed out says that signing in comes first', async () => {
  const t = setup({});
  t.els.newName.value = 'Noa_2';
  await t.account.saveName();
  assert.equal(t.els.nameMsg.textContent, 'צריך להתחבר כדי לשמור שם');
  assert.equal(t.service.calls.length, 0);
});

test('sign-in attempt: polls until a token arrives, then refreshes', async () => {
  let polls = 0;
  const { account, els, tokens, toasts, localCalls, serviceRefreshes } = setup({
    routes: { 'GET /api/me': [200, { profile: PROFILE }] },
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
  assert.equal(serviceRefreshes(), 1, 'the token brings one whole service refresh');
  assert.equal(account.signedIn(), true);
  assert.deepEqual(toasts, [{ text: 'התחברת!', bad: false }]);
  assert.equal(els.loginErr.hidden, true);
  assert.equal(els.loginTop.disabled, false);
  assert.equal(els.loginTop.innerHTML, '<svg></svg>התחבר עם Discord');
});

test('a launcher without a browser gives the sign-in address: shown while the attempt waits', async () => {
  const address = 'http://127.0.0.1:8787/auth/discord?port=47200&nonce=00ff';
  let polls = 0;
  const t = setup({
    routes: { 'GET /api/me': [200, { profile: PROFILE }] },
    local: {
      '/api/login': () => ({ address }),
      '/api/auth-poll': () => {
        polls++;
        if (polls === 1) {
          assert.equal(t.els.loginAt.hidden, false, 'shown while waiting');
          assert.equal(t.els.loginLink.href, address);
          assert.equal(t.els.loginLink.textContent, address);
        }
        return polls < 2 ? { token: '', error: '' } : { token: 'tok', error: '' };
      },
    },
  });
  t.els.loginAt.hidden = true;
  await t.account.signIn();
  assert.equal(polls, 2);
  assert.equal(t.els.loginAt.hidden, true, 'hidden once the attempt has ended');

  // A launcher that opened the browser itself answers 204: nothing to show.
  const opened = setup({ local: { '/api/login': () => undefined, '/api/auth-poll': () => ({ token: '', error: 'x' }) } });
  opened.els.loginAt.hidden = true;
  let shown = null;
  const poll = opened.account.signIn();
  await tick();
  shown = opened.els.loginAt.hidden;
  await poll;
  assert.equal(shown, true);

  // Only a web address is ever put into the link.
  for (const [reply, want] of [
    [{ address }, address],
    [{ address: 'https://svc.test/auth/discord?port=1&nonce=2' }, 'https://svc.test/auth/discord?port=1&nonce=2'],
    [{ address: 'javascript:alert(1)' }, ''],
    [{ address: 7 }, ''],
    [undefined, ''],
    [null, ''],
  ]) {
    assert.equal(signInAddress(reply), want, JSON.stringify(reply));
  }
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
    toast: (text, bad) => toasts.push({ text, bad }), renderPlaybar() {}, refreshService() {}, sleep: tick, now: () => 0,
  });
  await noBase.signIn();
  assert.deepEqual(toasts, [{ text: 'חסרה כתובת שרת בהגדרות', bad: true }]);
  assert.deepEqual(localCalls, []);
});

test('name change: refused names send nothing; results show in the message line', async () => {
  const { account, els, service } = setup({
    token: 'tok',
    routes: {
      'POST /api/name': (init) =>
        JSON.parse(init.body).name === 'Taken' ? [409, { error: 'השם תפוס' }] : [200, { profile: { ...PROFILE, name: 'New_Name' } }],
    },
  });
  account.setProfile(PROFILE);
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
  account.setProfile(PROFILE);
  await account.logout();
  assert.equal(service.calls[0].body, '{}');
  assert.equal(tokens.read(), '');
  assert.equal(account.signedIn(), false);
  assert.equal(els.loginTop.hidden, false);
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
