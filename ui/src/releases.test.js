import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cleanedText, createReleases, releasesMarkup } from './releases.js';
import { logTime } from './audit-log.js';

const LIST = [
  { id: 9, version: '2026.12.16-0700-abcdef', created: '2026-12-16T07:00:00Z', published: '2026-12-16T07:00:00Z', files: 3, total: 12_345_678, signed: true, publisher: 'boss', current: true },
  { id: 4, version: '<v1>', created: '2026-12-15T07:00:00Z', published: null, files: 1200, total: 5, signed: false, publisher: 'a&b', current: false },
];

test('release rows: facts, and actions on every release but the current one', () => {
  const html = releasesMarkup(LIST);
  assert.equal(
    html,
    `<tr><td><span class="ltr">2026.12.16-0700-abcdef</span></td><td>${logTime('2026-12-16T07:00:00Z')}</td><td><bdi>12.3 MB</bdi></td><td>3</td><td>חתומה</td><td><bdi>boss</bdi></td><td><span class="tag">נוכחית</span></td></tr>` +
      `<tr><td><span class="ltr">&lt;v1&gt;</span></td><td>${logTime('2026-12-15T07:00:00Z')}</td><td><bdi>0.0 MB</bdi></td><td>1,200</td><td>לא חתומה</td><td><bdi>a&amp;b</bdi></td>` +
      '<td><button type="button" class="btn" data-rollback="4">החזר לגרסה זו</button><button type="button" class="btn" data-forget="4">שכח</button></td></tr>',
  );
  assert.equal(releasesMarkup([]), '<tr><td colspan="7">עוד לא פורסמה גרסה</td></tr>');
  assert.equal(cleanedText({ removed: 2, bytes: 40_000_000 }), 'נמחקו 2 קבצים · התפנו 40.0 MB');
});

test('the history box: rollback through the launcher then a check; forget and clean through the service', async () => {
  const el = () => {
    const fns = [];
    return { innerHTML: '', textContent: '', className: 'msg', disabled: false, addEventListener: (t, fn) => fns.push(fn), fire: (target) => Promise.all(fns.map((f) => f({ target }))) };
  };
  const els = { aReleases: el(), aClean: el(), aRelMsg: el() };
  const calls = [];
  let refuse = false;
  const box = createReleases(els, {
    service: async (method, path, body) => {
      calls.push([method, path, body]);
      if (refuse) throw new Error('אי אפשר לשכוח את הגרסה הנוכחית');
      if (path === '/api/admin/releases') return { releases: LIST };
      if (path === '/api/admin/blobs-clean') return { removed: 1, bytes: 2_000_000 };
      return { ok: true };
    },
    launcher: {
      rollback: async (id) => { calls.push(['rollback', id]); return { ok: true, version: 'v-new' }; },
      check: () => calls.push(['check']),
    },
    toast: () => {},
  });
  await box.load();
  const button = (attr, id) => ({ closest: (sel) => (sel === `[${attr}]` ? { getAttribute: () => id } : null) });
  await els.aReleases.fire(button('data-rollback', '4'));
  assert.deepEqual(calls.slice(1), [['rollback', '4'], ['GET', '/api/admin/releases', undefined], ['check']]);
  assert.deepEqual([els.aRelMsg.className, els.aRelMsg.textContent], ['msg good', 'פורסמה גרסה v-new עם הקבצים של <v1>']);
  calls.length = 0;
  await els.aReleases.fire(button('data-forget', '4'));
  assert.deepEqual(calls[0], ['POST', '/api/admin/release-forget', { id: 4 }]);
  await els.aClean.fire({});
  assert.equal(els.aRelMsg.innerHTML, 'נמחקו 1 קבצים · התפנו <bdi>2.0 MB</bdi>');
  refuse = true;
  await box.forget(9);
  assert.deepEqual([els.aRelMsg.className, els.aRelMsg.textContent], ['msg bad', 'אי אפשר לשכוח את הגרסה הנוכחית']);
});
