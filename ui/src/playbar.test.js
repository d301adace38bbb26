import { test } from 'node:test';
import assert from 'node:assert/strict';
import { playbarView, mainAction, isolateSizes, versionMarkup } from './playbar.js';
import { isBusy } from './local.js';

function state(progress, extra = {}) {
  return {
    installed: false,
    localVersion: '',
    launcherVersion: '3.2.0',
    installDir: '/x/TAVU/game',
    settings: { worker: 'https://svc' },
    progress: {
      state: 'idle', done: 0, total: 0, file: '', speed: 0, error: '', remoteVersion: '',
      needBytes: 0, needFiles: 0, checked: false, note: '',
      ...progress,
    },
    ...extra,
  };
}
const installed = { installed: true, localVersion: '1.4' };

test('playbarView picks the first row that applies', () => {
  const cases = [
    ['downloading', state({ state: 'downloading', done: 52_428_800, total: 104_857_600, file: 'web/a.js', speed: 2_500_000 }), false,
      { row: 1, button: 'מוריד…', disabled: true, variant: '', title: 'מוריד 50% · 52.4 MB מתוך 105 MB', progress: 50, sub: '2.5 MB/s · נותרה פחות מדקה · web/a.js' }],
    ['publishing', state({ state: 'publishing', done: 1, total: 3, file: 'Game.exe' }, installed), true,
      { row: 2, button: 'מפרסם…', disabled: true, variant: '', title: 'מעלה 33% · 0.0 MB מתוך 0.0 MB', progress: 33, sub: 'Game.exe' }],
    ['checking', state({ state: 'checking', checked: true, needFiles: 3 }, installed), true,
      { row: 3, button: '…', disabled: true, variant: '', title: 'בודק עדכונים…', progress: null, sub: '' }],
    ['update', state({ checked: true, needFiles: 3, needBytes: 5_000_000 }, installed), false,
      { row: 4, button: 'עדכן', disabled: false, variant: 'update', title: 'עדכון זמין · 3 קבצים · 5.0 MB', progress: null, sub: '' }],
    ['update that fetches only the chunks it lacks', state({ checked: true, needFiles: 3, needBytes: 2_000_000_000, fetchBytes: 12_400_000 }, installed), false,
      { row: 4, button: 'עדכן', disabled: false, variant: 'update', title: 'עדכון · 12.4 MB להורדה', progress: null, sub: '' }],
    ['update of whole files only', state({ checked: true, needFiles: 3, needBytes: 5_000_000, fetchBytes: 5_000_000 }, installed), false,
      { row: 4, button: 'עדכן', disabled: false, variant: 'update', title: 'עדכון זמין · 3 קבצים · 5.0 MB', progress: null, sub: '' }],
    ['done, no note, a download this page followed', state({ state: 'done', checked: true }, installed), true,
      { row: 5, button: 'שחק', disabled: false, variant: '', title: 'ההורדה הסתיימה. אפשר לשחק.', progress: null, sub: '' }],
    ['done, publish note', state({ state: 'done', note: 'הגרסה פורסמה' }, installed), true,
      { row: 5, button: 'שחק', disabled: false, variant: '', title: 'הגרסה פורסמה', progress: null, sub: '' }],
    ['up to date', state({ state: 'idle', checked: true }, installed), true,
      { row: 6, button: 'שחק', disabled: false, variant: '', title: 'המשחק מעודכן', progress: null, sub: '' }],
    ['signed out', state({ state: 'done' }, installed), false,
      { row: 7, button: 'התחבר', disabled: false, variant: 'login', title: 'המשחק מעודכן · התחבר עם Discord כדי לשחק', progress: null, sub: '' }],
    ['not installed, checked', state({ checked: true, needFiles: 40, needBytes: 1_234_567_890 }), true,
      { row: 8, button: 'התקן', disabled: false, variant: '', title: 'הורדה של 1235 MB', progress: null, sub: '' }],
    ['not installed, unchecked', state({}), false,
      { row: 9, button: 'התקן', disabled: false, variant: '', title: 'המשחק עוד לא מותקן', progress: null, sub: '' }],
  ];
  for (const [name, st, signedIn, want] of cases) {
    const view = playbarView(st, signedIn, { followed: true });
    const got = Object.fromEntries(Object.keys(want).map((k) => [k, view[k]]));
    assert.deepEqual(got, want, name);
    assert.equal(view.subBad, false, name);
  }
});

test('playbarView: a busy state with total 0 shows 0 % and no empty figures', () => {
  const view = playbarView(state({ state: 'downloading', total: 0, file: 'Game.exe' }), false);
  assert.equal(view.progress, 0);
  assert.equal(view.title, 'מתחיל להוריד…');
  assert.equal(view.sub, 'Game.exe');
  const publish = playbarView(state({ state: 'publishing', total: 0 }, installed), true);
  assert.equal(publish.title, 'מתחיל להעלות…');
  assert.equal(publish.progress, 0);
});

test('playbarView: an error shows in the bad colour under rows 4 to 9 and keeps the action', () => {
  const err = { state: 'error', error: 'הורדה נכשלה: web/a.js' };
  const cases = [
    [state({ ...err, checked: true, needFiles: 1, needBytes: 10 }, installed), false, 4],
    [state(err, installed), true, 6],
    [state(err, installed), false, 7],
    [state({ ...err, checked: true, needBytes: 10 }), false, 8],
    [state(err), true, 9],
  ];
  for (const [st, signedIn, row] of cases) {
    const view = playbarView(st, signedIn);
    assert.equal(view.row, row);
    assert.equal(view.sub, 'הורדה נכשלה: web/a.js');
    assert.equal(view.subBad, true);
    assert.equal(view.disabled, false);
  }
});

test('playbarView: a failed check never reads "המשחק מעודכן"; transport detail reads in Hebrew by kind', () => {
  const down = {
    state: 'error', checked: false,
    error: "אין חיבור לשרת העדכונים: Couldn't connect to server: Failed to connect to 127.0.0.1 port 8787 after 0 ms: Couldn't connect to server",
  };
  const cases = [
    [state(down, installed), true, 6, 'לא ניתן לבדוק עדכונים כרגע', 'אין חיבור לשרת העדכונים: השרת לא זמין'],
    [state(down, installed), false, 7, 'התחבר עם Discord כדי לשחק', 'אין חיבור לשרת העדכונים: השרת לא זמין'],
    [state({ ...down, error: 'אין חיבור לשרת העדכונים: Timeout was reached: Operation timed out after 20001 milliseconds' }, installed), true, 6,
      'לא ניתן לבדוק עדכונים כרגע', 'אין חיבור לשרת העדכונים: תם הזמן לחיבור'],
    [state({ ...down, error: 'ההורדה של web/a.js נכשלה: SSL peer certificate or SSH remote key was not OK' }), false, 9,
      'המשחק עוד לא מותקן', 'ההורדה של web/a.js נכשלה: שגיאת אבטחה בחיבור לשרת'],
    // The launcher's own kind wins over the text.
    [state({ ...down, error: 'אין חיבור לשרת העדכונים', errorKind: 'dns' }, installed), true, 6,
      'לא ניתן לבדוק עדכונים כרגע', 'אין חיבור לשרת העדכונים: כתובת השרת לא נמצאה'],
  ];
  for (const [st, signedIn, row, title, sub] of cases) {
    const view = playbarView(st, signedIn);
    assert.deepEqual([view.row, view.title, view.sub, view.subBad], [row, title, sub, true], sub);
    assert.doesNotMatch(view.title, /המשחק מעודכן/);
  }
});

test('playbarView: version line and no state', () => {
  assert.equal(playbarView(null, true), null);
  assert.equal(playbarView(state({}), false).version, "לאנצ'ר 3.2.0 · המשחק לא מותקן");
  assert.equal(playbarView(state({}, installed), false).version, "לאנצ'ר 3.2.0 · משחק 1.4");
});

test('versionMarkup isolates each version and escapes it', () => {
  const cases = [
    [state({}), "לאנצ'ר <bdi>3.2.0</bdi> · המשחק לא מותקן"],
    [state({}, { installed: true, localVersion: '2026.12.15-0818-c29e0f' }),
      "לאנצ'ר <bdi>3.2.0</bdi> · משחק <bdi>2026.12.15-0818-c29e0f</bdi>"],
    [state({}, { launcherVersion: '<b>', localVersion: 'a&b' }), "לאנצ'ר <bdi>&lt;b&gt;</bdi> · משחק <bdi>a&amp;b</bdi>"],
  ];
  for (const [st, want] of cases) {
    assert.equal(versionMarkup(st), want);
    assert.equal(playbarView(st, false).versionHtml, want);
  }
});

test('mainAction and isBusy', () => {
  const cases = [
    [null, true, 'none'],
    [state({ checked: true, needFiles: 2 }), false, 'update'],
    [state({}), true, 'update'],
    [state({ checked: true, needFiles: 2 }, installed), true, 'update'],
    [state({ checked: true }, installed), false, 'signin'],
    [state({ checked: true }, installed), true, 'play'],
  ];
  for (const [st, signedIn, want] of cases) assert.equal(mainAction(st, signedIn), want);
  assert.equal(isBusy(state({ state: 'downloading' })), true);
  assert.equal(isBusy(state({ state: 'publishing' })), true);
  assert.equal(isBusy(state({ state: 'checking' })), false);
  assert.equal(isBusy(null), false);
});

test('isolateSizes wraps sizes and speeds, escaping everything else', () => {
  const cases = [
    ['הורדה של 742.0 MB', 'הורדה של <bdi>742.0 MB</bdi>'],
    ['מוריד 42% · 312 MB מתוך 1235 MB', 'מוריד 42% · <bdi>312 MB</bdi> מתוך <bdi>1235 MB</bdi>'],
    ['11.7 MB/s', '<bdi>11.7 MB/s</bdi>'],
    ["<img src=x> & 'q'", '&lt;img src=x&gt; &amp; &#39;q&#39;'],
    ['המשחק מעודכן', 'המשחק מעודכן'],
  ];
  for (const [text, want] of cases) assert.equal(isolateSizes(text), want);
});

test('playbarView: paused, verifying and the end of a verify', () => {
  const cases = [
    ['paused', state({ state: 'paused', done: 52_428_800, total: 104_857_600, file: 'web/a.js' }, installed), true, {},
      { row: 10, button: 'המשך', disabled: false, variant: 'update', title: 'מושהה · 52.4 MB מתוך 105 MB', progress: 50, pause: undefined }],
    ['downloading offers a pause', state({ state: 'downloading', done: 1, total: 4, file: 'a' }), true, {},
      { row: 1, button: 'מוריד…', disabled: true, pause: true }],
    ['verifying', state({ state: 'verifying', done: 3, total: 4, file: 'data/x.bin' }, installed), true, {},
      { row: 11, button: '…', disabled: true, title: 'בודק קבצים 75%', progress: 75 }],
    ['moving by a copy', state({ state: 'moving', done: 250_000_000, total: 1_000_000_000, file: 'data/x.bin' }, installed), true, {},
      { row: 15, button: '…', disabled: true, title: 'מעביר את ההתקנה 25% · 250 MB מתוך 1000 MB', progress: 25, sub: 'data/x.bin' }],
    ['moving by a rename', state({ state: 'moving' }, installed), true, {},
      { row: 15, disabled: true, title: 'מעביר את ההתקנה…', progress: null }],
    ['verify found damage', state({ state: 'done', checked: true, needFiles: 2, needBytes: 10 }, installed), true, { verified: true },
      { row: 12, button: 'תקן · 2 קבצים', variant: 'update', title: 'נמצאו 2 קבצים פגומים' }],
    ['verify found nothing', state({ state: 'done', checked: true }, installed), true, { verified: true },
      { row: 13, button: 'שחק', variant: '', title: 'כל הקבצים תקינים' }],
    ['verify found nothing, signed out', state({ state: 'done' }, installed), false, { verified: true },
      { row: 13, button: 'התחבר', variant: 'login', title: 'כל הקבצים תקינים' }],
    ['a download\'s done is not a verify', state({ state: 'done', checked: true }, installed), true, { followed: true },
      { row: 5, title: 'ההורדה הסתיימה. אפשר לשחק.' }],
  ];
  for (const [name, s, signedIn, opts, want] of cases) {
    const view = playbarView(s, signedIn, opts);
    for (const [key, value] of Object.entries(want)) assert.equal(view[key], value, `${name}: ${key}`);
  }
});

test('mainAction continues a paused download and repairs after a verify', () => {
  assert.equal(mainAction(state({ state: 'paused' }, installed), true), 'update');
  assert.equal(mainAction(state({ state: 'done', needFiles: 2 }, installed), true), 'update');
  assert.equal(mainAction(state({ state: 'done', needFiles: 0 }, installed), true), 'play');
});

test('a verify is busy like a download, so the page polls it', () => {
  assert.equal(isBusy(state({ state: 'verifying' })), true);
  assert.equal(isBusy(state({ state: 'moving' })), true);
  assert.equal(isBusy(state({ state: 'paused' })), false);
});
