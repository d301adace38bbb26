import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createLocalCall, createLauncher, startLocalTimers, uninstallClick, STATE_POLL_MS, PING_MS, CHECK_MS, limitField, parseLimit,
  freeSpaceText,
} from './local.js';

function reply(status, text = '') {
  return { ok: status >= 200 && status < 300, status, text: async () => text, json: async () => JSON.parse(text) };
}

function recordingFetch(answer) {
  const calls = [];
  const fetchFn = async (path, init) => {
    calls.push({ path, ...init });
    return answer(path, init);
  };
  return { fetchFn, calls };
}

test('local call helper: method by body, JSON content type, 204 and plain-text refusals', async () => {
  const { fetchFn, calls } = recordingFetch((path) => {
    if (path === '/api/state') return reply(200, '{"installed":false}\n');
    if (path === '/api/play') return reply(204);
    return reply(409, 'busy\n');
  });
  const call = createLocalCall(fetchFn);
  assert.deepEqual(await call('/api/state'), { installed: false });
  assert.equal(await call('/api/play', { token: 't' }), undefined);
  await assert.rejects(call('/api/uninstall', {}), { message: 'busy' });
  assert.deepEqual(
    calls.map((c) => [c.method, c.path, c.headers['content-type'], c.body]),
    [
      ['GET', '/api/state', 'application/json', undefined],
      ['POST', '/api/play', 'application/json', '{"token":"t"}'],
      ['POST', '/api/uninstall', 'application/json', '{}'],
    ],
  );
});

test('launcher: failed requests keep the old state; the check redraws either way', async () => {
  const answers = { '/api/state': { progress: { state: 'idle' } } };
  let renders = 0;
  const launcher = createLauncher({
    call: async (path) => {
      if (!(path in answers)) throw new Error('unreachable');
      return answers[path];
    },
    onChange: () => renders++,
  });
  await launcher.loadState();
  assert.deepEqual(launcher.state, { progress: { state: 'idle' } });
  assert.equal(renders, 1);

  await launcher.check(); // fails
  assert.deepEqual(launcher.state, { progress: { state: 'idle' } });
  assert.equal(renders, 2);

  await launcher.update(); // fails: nothing shown
  delete answers['/api/state'];
  await launcher.loadState(); // fails: nothing shown
  assert.equal(renders, 2);

  answers['/api/update'] = { progress: { state: 'downloading' } };
  await launcher.update();
  assert.equal(launcher.busy(), true);
  assert.equal(renders, 3);
});

test('a publish that posted a release is followed by a check, so the owner\'s play bar offers it', async () => {
  const paths = [];
  let state = { progress: { state: 'publishing' } };
  const launcher = createLauncher({
    call: async (path) => {
      paths.push(path);
      if (path === '/api/check') return { progress: { state: 'idle', remoteVersion: 'v2', needFiles: 1 } };
      return state;
    },
    onChange: () => {},
  });
  await launcher.loadState();
  assert.deepEqual(paths, ['/api/state']);
  state = { progress: { state: 'done', note: 'הגרסה פורסמה' } };
  await launcher.loadState();
  assert.deepEqual(paths, ['/api/state', '/api/state', '/api/check']);
  assert.equal(launcher.state.progress.remoteVersion, 'v2');

  // Nothing posted, a failed publish, or a download that ended: no check of its own.
  for (const [before, after] of [
    ['publishing', { state: 'done', note: 'אין שינויים מהגרסה הנוכחית' }],
    ['publishing', { state: 'error', error: 'x' }],
    ['downloading', { state: 'done', note: 'הגרסה פורסמה' }],
  ]) {
    paths.length = 0;
    state = { progress: { state: before } };
    await launcher.loadState();
    state = { progress: after };
    await launcher.loadState();
    assert.deepEqual(paths, ['/api/state', '/api/state'], `${before} → ${after.state}`);
  }
});

test('timers: the state poll runs only while busy; ping and check always', async () => {
  const timers = new Map();
  const paths = [];
  const launcher = createLauncher({
    call: async (path) => {
      paths.push(path);
      return { progress: { state: 'idle' } };
    },
    onChange() {},
  });
  const pings = [];
  startLocalTimers({
    launcher,
    fetchFn: async (path, init) => {
      pings.push([path, init.method, init.headers['content-type'], init.body]);
      throw new Error('launcher gone'); // ignored
    },
    setIntervalFn: (fn, ms) => timers.set(ms, fn),
  });
  assert.deepEqual([...timers.keys()].sort((a, b) => a - b), [STATE_POLL_MS, PING_MS, CHECK_MS]);
  assert.deepEqual([STATE_POLL_MS, PING_MS, CHECK_MS], [400, 4000, 300_000]);

  timers.get(STATE_POLL_MS)();
  assert.deepEqual(paths, [], 'no state yet: no poll');
  launcher.state = { progress: { state: 'publishing' } };
  timers.get(STATE_POLL_MS)();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(paths, ['/api/state']);
  timers.get(STATE_POLL_MS)(); // the reply said idle: silent now
  assert.deepEqual(paths, ['/api/state']);

  timers.get(PING_MS)();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(pings, [['/__alive', 'POST', 'application/json', undefined]]);
  timers.get(CHECK_MS)();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(paths, ['/api/state', '/api/check']);
});

function fakeButton() {
  const attrs = new Map();
  return {
    textContent: 'הסר התקנה',
    hasAttribute: (n) => attrs.has(n),
    setAttribute: (n, v) => attrs.set(n, v),
    removeAttribute: (n) => attrs.delete(n),
  };
}

test('uninstall asks twice; a refused request keeps the mark for the next click', async () => {
  const btn = fakeButton();
  let refuse = true;
  let sent = 0;
  let after = 0;
  const launcher = {
    async uninstall() {
      sent++;
      if (refuse) throw new Error('busy');
    },
  };
  const deps = { launcher, afterUninstall: () => after++ };

  await uninstallClick(btn, deps);
  assert.equal(sent, 0);
  assert.equal(btn.textContent, 'לחץ שוב לאישור');
  assert.equal(btn.hasAttribute('data-sure'), true);

  await uninstallClick(btn, deps);
  assert.equal(sent, 1);
  assert.equal(btn.textContent, 'לחץ שוב לאישור');
  assert.equal(after, 0);

  refuse = false;
  await uninstallClick(btn, deps);
  assert.equal(sent, 2);
  assert.equal(btn.textContent, 'הסר התקנה');
  assert.equal(btn.hasAttribute('data-sure'), false);
  assert.equal(after, 1);
});

test('local client: sign-in, pickers and publishing carry the stored token; state-shaped replies are kept', async () => {
  const sent = [];
  const answers = {
    '/api/login': undefined,
    '/api/auth-poll': { token: '', error: '' },
    '/api/pick': { path: '/tmp/rel' },
    '/api/publish': { progress: { state: 'publishing' } },
    '/api/publish-launcher': { ok: true, size: 5 },
  };
  let renders = 0;
  const launcher = createLauncher({
    call: async (path, body) => {
      sent.push([path, body]);
      return answers[path];
    },
    onChange: () => renders++,
    token: () => 'tok-9',
  });
  await launcher.login();
  await launcher.authPoll();
  assert.equal(await launcher.pick('folder'), '/tmp/rel');
  answers['/api/pick'] = { path: '' };
  assert.equal(await launcher.pick('file'), '', 'a cancelled dialog');
  await launcher.publish('/tmp/rel');
  assert.equal(launcher.busy(), true);
  assert.equal(renders, 1);
  assert.deepEqual(await launcher.publishLauncher('/tmp/l.zip'), { ok: true, size: 5 });
  await launcher.play();
  assert.deepEqual(sent, [
    ['/api/login', {}], ['/api/auth-poll', {}], ['/api/pick', { kind: 'folder' }], ['/api/pick', { kind: 'file' }],
    ['/api/publish', { dir: '/tmp/rel', token: 'tok-9' }], ['/api/publish-launcher', { file: '/tmp/l.zip', token: 'tok-9' }],
    ['/api/play', { token: 'tok-9' }],
  ]);
});

test('local call helper: failures read in Hebrew, by the launcher\'s kind when it names one', async () => {
  const headers = (kind) => ({ get: (name) => (name === 'x-error-kind' ? kind : null) });
  const cases = [
    // reply (or a thrown network failure), expected message, status, kind
    [() => { throw new TypeError('Failed to fetch'); }, "הלאנצ'ר לא מגיב", 0, ''],
    [() => ({ ...reply(502, "השירות החזיר שגיאה: Couldn't connect to server\n"), headers: headers(null) }), 'השירות החזיר שגיאה: השרת לא זמין', 502, ''],
    [() => ({ ...reply(502, 'השירות החזיר שגיאה\n'), headers: headers('timeout') }), 'השירות החזיר שגיאה: תם הזמן לחיבור', 502, 'timeout'],
    [() => ({ ...reply(409, 'busy\n'), headers: headers(null) }), 'busy', 409, ''],
  ];
  for (const [answer, message, status, kind] of cases) {
    const call = createLocalCall(async () => answer());
    await assert.rejects(call('/api/publish-launcher', {}), (e) => {
      assert.deepEqual([e.message, e.status, e.kind], [message, status, kind]);
      return true;
    });
  }
});

test('verify, pause and the download limit: the requests, their bodies and the verified mark', async () => {
  const sent = [];
  const answers = {
    '/api/verify': { progress: { state: 'verifying' } },
    '/api/pause': { progress: { state: 'paused' } },
    '/api/limits': { progress: { state: 'idle' }, limits: { downloadBytesPerSecond: 2_500_000 } },
    '/api/update': { progress: { state: 'downloading' } },
  };
  const launcher = createLauncher({
    call: async (path, body) => {
      sent.push([path, body]);
      return answers[path];
    },
    onChange: () => {},
  });
  await launcher.verify();
  assert.equal(launcher.verified, true);
  assert.equal(launcher.busy(), true);
  await launcher.pause();
  assert.equal(launcher.state.progress.state, 'paused');
  await launcher.setLimit(2_500_000);
  assert.equal(limitField(launcher.state), '2.5');
  await launcher.update();
  assert.equal(launcher.verified, false);
  assert.deepEqual(sent, [
    ['/api/verify', {}], ['/api/pause', {}], ['/api/limits', { downloadBytesPerSecond: 2_500_000 }], ['/api/update', {}],
  ]);
});

test('parseLimit takes MB/s of at least 0 and refuses anything else', () => {
  const cases = [['0', 0], ['2', 2_000_000], [' 1.5 ', 1_500_000], ['-1', null], ['abc', null], ['', null], ['1e3', null]];
  for (const [text, want] of cases) assert.equal(parseLimit(text), want, text);
  assert.equal(limitField({}), '0');
});

test('freeSpaceText: GB or MB free on the install folder\'s volume, nothing when unknown', () => {
  const cases = [
    [{ installFree: 123_456_789_012 }, '123.4 GB פנויים'],
    [{ installFree: 1_000_000_000 }, '1.0 GB פנויים'],
    [{ installFree: 999_999_999 }, '999 MB פנויים'],
    [{ installFree: 0 }, '0 MB פנויים'],
    [{ installFree: -1 }, ''],
    [{}, ''],
    [undefined, ''],
  ];
  for (const [state, want] of cases) assert.equal(freeSpaceText(state), want, JSON.stringify(state));
});

test('moveInstallFolder posts the chosen path and follows the reply; a refusal carries the launcher\'s text', async () => {
  const { fetchFn, calls } = recordingFetch((path, init) =>
    JSON.parse(init.body).path === '/refused'
      ? reply(400, 'אי אפשר להתקין את המשחק בתוך תיקיית הנתונים של הלאנצ\'ר\n')
      : reply(200, JSON.stringify({ installDir: '/g/TAVU Game', progress: { state: 'moving' } })));
  let changes = 0;
  const launcher = createLauncher({ call: createLocalCall(fetchFn), onChange: () => changes++ });
  await launcher.moveInstallFolder('/g');
  assert.equal(calls[0].path, '/api/install-folder');
  assert.deepEqual(JSON.parse(calls[0].body), { path: '/g' });
  assert.equal(launcher.busy(), true);
  assert.equal(changes, 1);
  await assert.rejects(launcher.moveInstallFolder('/refused'), /תיקיית הנתונים/);
  assert.equal(launcher.state.installDir, '/g/TAVU Game');
});
