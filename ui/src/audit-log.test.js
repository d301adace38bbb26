import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ACTION_NAMES, actionOptionsMarkup, auditPath, changeText, createAuditLog, logRowsMarkup, logTime } from './audit-log.js';

test('what each action changed, before → after where the record says both', () => {
  const cases = [
    [{ action: 'coins', detail: { delta: -99999, from: 1500, to: 0 } }, '1,500 → 0'],
    [{ action: 'ban', detail: { banned: true, was: false } }, 'פעיל → חסום'],
    [{ action: 'ban', detail: { banned: false } }, '→ פעיל'],
    [{ action: 'give', detail: { item: 'pick.axe' } }, '+ גרזן יער'],
    [{ action: 'give', detail: { item: 'gone.item' } }, '+ gone.item'],
    [{ action: 'full-locker', detail: { granted: 1200 } }, '+ 1,200 פריטים'],
    [{ action: 'shop', target: '2031-03-05', detail: { reset: true } }, '2031-03-05 → סבב אוטומטי'],
    [{ action: 'shop', target: '2031-03-05', detail: { featured: [], daily: [] } }, '2031-03-05 → נקבעה ידנית'],
    [{ action: 'news-edit', target: '4', detail: { title: 'עדכון' } }, '#4 עדכון'],
    [{ action: 'maintenance', detail: { on: true, msg: 'שדרוג' } }, 'פעיל: שדרוג'],
    [{ action: 'maintenance', detail: { on: false, msg: 'שדרוג' } }, 'כבוי'],
    [{ action: 'release', target: 'v7', detail: { files: 3, total: 12_345_678 } }, 'v7 · 3 קבצים · 12.3 MB'],
    [{ action: 'blobs-clean', detail: { removed: 2, bytes: 40_000_000 } }, '2 קבצים · 40.0 MB'],
    [{ action: 'unknown-later', target: 'x' }, 'x'],
  ];
  for (const [entry, want] of cases) assert.equal(changeText(entry), want, entry.action);
});

test('rows: the player with the account id only on player actions; texts escaped', () => {
  const html = logRowsMarkup([
    { id: 2, time: '2031-03-04T14:05:00Z', actor: 'boss<', action: 'coins', target: 'Dana_7', targetId: 42, detail: { from: 1, to: 2 } },
    { id: 1, time: '2031-03-04T14:05:00Z', actor: 'boss', action: 'news', target: '3', targetId: null, detail: { title: '<b>' } },
  ]);
  const time = logTime('2031-03-04T14:05:00Z');
  assert.match(time, /^\d\d\.\d\d \d\d:\d\d$/);
  assert.equal(
    html,
    `<tr><td>${time}</td><td><bdi>boss&lt;</bdi></td><td>מטבעות</td><td><bdi>Dana_7</bdi> #42</td><td>1 → 2</td></tr>` +
      `<tr><td>${time}</td><td><bdi>boss</bdi></td><td>חדשה</td><td></td><td>#3 &lt;b&gt;</td></tr>`,
  );
  assert.equal((actionOptionsMarkup().match(/<option/g) || []).length, Object.keys(ACTION_NAMES).length + 1);
  assert.match(logRowsMarkup([{ action: 'release', target: 'v7', detail: { files: 3, total: 12_345_678 } }]), /<td>v7 · 3 קבצים · <bdi>12\.3 MB<\/bdi><\/td><\/tr>$/);
});

test('the request: page size, filters trimmed and encoded, the page start', () => {
  assert.equal(auditPath(), '/api/admin/audit?limit=20');
  assert.equal(auditPath({ player: ' דנה & co ', action: 'coins', before: 17 }),
    '/api/admin/audit?limit=20&player=%D7%93%D7%A0%D7%94+%26+co&action=coins&before=17');
});

test('the log box: the first page replaces, "עוד" appends the next, a failure says why', async () => {
  const el = () => {
    const fns = [];
    return { value: '', innerHTML: '', textContent: '', className: 'msg', hidden: true, addEventListener: (t, fn) => fns.push(fn), click: () => Promise.all(fns.map((f) => f())) };
  };
  const els = { aLogUser: el(), aLogAction: el(), aLogShow: el(), aLog: el(), aLogMore: el(), aLogMsg: el() };
  const paths = [];
  const pages = {
    first: { entries: [{ id: 9, action: 'ban', target: 'x', targetId: 1, detail: { banned: true } }], next: 9 },
    second: { entries: [{ id: 3, action: 'ban', target: 'x', targetId: 1, detail: { banned: false } }], next: null },
  };
  let fail = false;
  const log = createAuditLog(els, async (method, path) => {
    paths.push(path);
    if (fail) throw new Error('שגיאה 500');
    return path.includes('before=') ? pages.second : pages.first;
  });
  els.aLogUser.value = 'x';
  els.aLogAction.value = 'ban';
  await els.aLogShow.click();
  assert.equal((els.aLog.innerHTML.match(/<tr>/g) || []).length, 1);
  assert.equal(els.aLogMore.hidden, false);
  await els.aLogMore.click();
  assert.deepEqual(paths, ['/api/admin/audit?limit=20&player=x&action=ban', '/api/admin/audit?limit=20&player=x&action=ban&before=9']);
  assert.equal((els.aLog.innerHTML.match(/<tr>/g) || []).length, 2);
  assert.equal(els.aLogMore.hidden, true);
  await log.more();
  assert.equal(paths.length, 2, 'no page after the last');
  fail = true;
  await els.aLogShow.click();
  assert.deepEqual([els.aLogMsg.className, els.aLogMsg.textContent], ['msg bad', 'שגיאה 500']);
});
