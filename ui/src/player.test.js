// What a player reads in the play bar: honest progress with the time left, a download that waits for
// the service, a launcher that does not answer, a running game, failures by kind, Hebrew number agreement.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { playbarView, mainAction, subMarkup } from './playbar.js';
import { formatTimeLeft, countFiles } from './format.js';
import { playerText } from './failures.js';
import { createLauncher, startLocalTimers, LocalError, STATE_POLL_MS, PING_MS } from './local.js';

function state(progress, extra = {}) {
  return {
    installed: false,
    localVersion: '',
    launcherVersion: '3.2.0',
    settings: { worker: 'https://svc' },
    progress: {
      state: 'idle', done: 0, total: 0, file: '', speed: 0, error: '', errorKind: '', remoteVersion: '',
      needBytes: 0, needFiles: 0, checked: false, note: '', offline: false, inFlight: 0,
      ...progress,
    },
    ...extra,
  };
}
const installed = { installed: true, localVersion: '1.4' };

test('formatTimeLeft: about how long, in Hebrew', () => {
  const cases = [
    [5, 'נותרה פחות מדקה'],
    [59, 'נותרה פחות מדקה'],
    [60, 'נותרה כדקה'],
    [89, 'נותרה כדקה'],
    [90, 'נותרו כ-2 דקות'],
    [185, 'נותרו כ-3 דקות'],
    [59 * 60, 'נותרו כ-59 דקות'],
    [60 * 60, 'נותרה כשעה'],
    [89 * 60, 'נותרה כשעה'],
    [150 * 60, 'נותרו כ-3 שעות'],
  ];
  for (const [seconds, want] of cases) assert.equal(formatTimeLeft(seconds), want, `${seconds} s`);
  for (const bad of [Infinity, NaN, -1]) assert.equal(formatTimeLeft(bad), '', String(bad));
});

test('countFiles agrees in number', () => {
  assert.equal(countFiles(1), 'קובץ אחד');
  assert.equal(countFiles(2), '2 קבצים');
  assert.equal(countFiles(1234), '1,234 קבצים');
});

test('downloading: speed, time left, and the file or the files in flight', () => {
  const base = { state: 'downloading', done: 53_000_000, total: 153_000_000, file: 'data/pak0.bin' };
  const one = playbarView(state({ ...base, speed: 5_000_000, inFlight: 1 }), false);
  assert.equal(one.title, 'מוריד 34% · 53.0 MB מתוך 153 MB');
  assert.equal(one.sub, '5.0 MB/s · נותרה פחות מדקה · data/pak0.bin');
  const slow = playbarView(state({ ...base, speed: 500_000, inFlight: 4 }), false);
  assert.equal(slow.sub, '0.5 MB/s · נותרו כ-3 דקות · data/pak0.bin ועוד 3 קבצים');
  const two = playbarView(state({ ...base, speed: 500_000, inFlight: 2 }), false);
  assert.equal(two.sub, '0.5 MB/s · נותרו כ-3 דקות · data/pak0.bin ועוד קובץ אחד');
  // No speed yet: no time left either.
  const still = playbarView(state({ ...base, speed: 0, inFlight: 1 }), false);
  assert.equal(still.sub, 'data/pak0.bin');
});

test('the sub line isolates sizes, speeds and the file path', () => {
  const view = playbarView(state({
    state: 'downloading', done: 1, total: 2, file: 'web/<a>.js', speed: 2_000_000, inFlight: 1,
  }), false);
  assert.equal(subMarkup(view), '<bdi>2.0 MB/s</bdi> · נותרה פחות מדקה · <bdi>web/&lt;a&gt;.js</bdi>');
  const err = playbarView(state({
    state: 'error', error: 'אין מספיק מקום פנוי בדיסק: צריך 210 MB, פנויים 99 MB', errorKind: 'diskFull',
  }), false);
  assert.equal(subMarkup(err), 'אין מספיק מקום פנוי בדיסק: צריך <bdi>210 MB</bdi>, פנויים <bdi>99 MB</bdi>');
});

test('a download that waits for the service says so, and keeps its figures', () => {
  const view = playbarView(state({
    state: 'downloading', offline: true, done: 34_000_000, total: 153_000_000, file: 'data/pak0.bin', speed: 0,
  }), true);
  assert.equal(view.title, 'אין חיבור לשרת — מנסה שוב…');
  assert.equal(view.sub, '34.0 MB מתוך 153 MB');
  assert.equal(view.progress, 22);
  assert.equal(view.pause, true);
});

test('a launcher that does not answer: the play bar says so and offers nothing', () => {
  const st = state({ state: 'downloading', done: 1, total: 2 });
  const view = playbarView(st, true, { launcherDown: true });
  assert.equal(view.title, "הלאנצ'ר לא מגיב");
  assert.equal(view.disabled, true);
  assert.equal(view.progress, null);
  assert.equal(view.pause, undefined);
  assert.equal(mainAction(st, true, { launcherDown: true }), 'none');
});

test('a running game: no second copy, and an early exit with an error code is told', () => {
  const running = state({ state: 'done', checked: true }, { ...installed, game: { running: true, exitCode: 0 } });
  const view = playbarView(running, true);
  assert.deepEqual([view.button, view.disabled, view.title], ['המשחק פועל', true, 'המשחק פועל']);
  assert.equal(mainAction(running, true), 'none');
  const crashed = playbarView(state({ checked: true }, { ...installed, game: { running: false, exitCode: 3 } }), true);
  assert.deepEqual([crashed.button, crashed.sub, crashed.subBad], ['שחק', 'המשחק נסגר עם שגיאה (קוד 3)', true]);
});

test('"ההורדה הסתיימה" only after a download that this page followed', () => {
  const done = state({ state: 'done', checked: true }, installed);
  assert.equal(playbarView(done, true).title, 'המשחק מעודכן');
  assert.equal(playbarView(done, true, { followed: true }).title, 'ההורדה הסתיימה. אפשר לשחק.');
});

test('number agreement in the play bar', () => {
  const one = state({ checked: true, needFiles: 1, needBytes: 5_000_000 }, installed);
  assert.equal(playbarView(one, true).title, 'עדכון זמין · קובץ אחד · 5.0 MB');
  const damaged = state({ state: 'done', checked: true, needFiles: 1, needBytes: 10 }, installed);
  const v = playbarView(damaged, true, { verified: true });
  assert.deepEqual([v.button, v.title], ['תקן · קובץ אחד', 'נמצא קובץ אחד פגום']);
  const two = playbarView(state({ state: 'done', checked: true, needFiles: 2, needBytes: 10 }, installed), true, { verified: true });
  assert.deepEqual([two.button, two.title], ['תקן · 2 קבצים', 'נמצאו 2 קבצים פגומים']);
});

test('failures by kind read in Hebrew', () => {
  const cases = [
    ['ההורדה של data/a.bin נכשלה: write /x/y.part: No space left on device', 'diskFull', 'ההורדה של data/a.bin נכשלה: אין מספיק מקום פנוי בדיסק'],
    ['ההורדה של Game.exe נכשלה: rename: Text file busy', 'inUse', 'ההורדה של Game.exe נכשלה: הקובץ בשימוש — סגור את המשחק ונסה שוב'],
    ['ההורדה של a.bin נכשלה: open: Permission denied', 'permission', 'ההורדה של a.bin נכשלה: אין הרשאה לכתוב בתיקייה'],
  ];
  for (const [text, kind, want] of cases) assert.equal(playerText(text, kind), want);
});

test('the page notices a launcher that stops answering, and one that answers again', async () => {
  const timers = new Map();
  let alive = true;
  let renders = 0;
  const launcher = createLauncher({
    call: async () => {
      if (!alive) throw new LocalError("הלאנצ'ר לא מגיב");
      return { progress: { state: 'idle' } };
    },
    onChange() { renders++; },
  });
  startLocalTimers({
    launcher,
    fetchFn: async () => {
      if (!alive) throw new TypeError('Failed to fetch');
      return { ok: true, status: 204 };
    },
    setIntervalFn: (fn, ms) => timers.set(ms, fn),
  });
  const tick = async (ms) => {
    await timers.get(ms)();
    for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
  };
  await launcher.loadState();
  assert.equal(launcher.down, false);
  // An idle page: the next ping finds the launcher gone.
  alive = false;
  await tick(PING_MS);
  assert.equal(launcher.down, true);
  assert.equal(playbarView(launcher.state, true, { launcherDown: launcher.down }).title, "הלאנצ'ר לא מגיב");
  const before = renders;
  // While it does not answer, the page keeps asking; once it answers, the state is shown again.
  alive = true;
  await tick(STATE_POLL_MS);
  assert.equal(launcher.down, false);
  assert.ok(renders > before);

  // A download followed by the poll: one poll without an answer is enough.
  launcher.state = { progress: { state: 'downloading' } };
  alive = false;
  await tick(STATE_POLL_MS);
  assert.equal(launcher.down, true);
});

test('the hero moves only on a visible home page with motion allowed, and only for a while', async () => {
  const { heroMoving, HERO_PLAY_MS } = await import('./shell.js');
  const base = { page: 'home', visible: true, reduced: false, sinceStart: 1000 };
  assert.equal(heroMoving(base), true);
  assert.equal(heroMoving({ ...base, page: 'shop' }), false);
  assert.equal(heroMoving({ ...base, visible: false }), false);
  assert.equal(heroMoving({ ...base, reduced: true }), false);
  assert.equal(heroMoving({ ...base, sinceStart: HERO_PLAY_MS }), false);
  // At rest well before the 10 s after which the page's idle cost is measured.
  assert.ok(HERO_PLAY_MS <= 8_000);
});
