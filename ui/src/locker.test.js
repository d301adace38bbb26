import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createLocker, itemCountText, lockerGroups, lockerMarkup, LOCKER_EMPTY_TEXT, LOCKER_SIGNED_OUT_TEXT,
} from './locker.js';
import { catalogItems } from './catalog.js';

test('owned items grouped by kind in catalog order; unknown ids and repeats left out', () => {
  const groups = lockerGroups(['glider.dragon', 'skin.kid', 'pick.axe', 'skin.oxu', 'skin.kid', 'skin.<b>', 'pick.default']);
  assert.deepEqual(groups.map((g) => [g.kind, g.title, g.items.map((i) => i.id)]), [
    ['skin', 'סקינים', ['skin.oxu', 'skin.kid']],
    ['pickaxe', 'מכושים', ['pick.default', 'pick.axe']],
    ['glider', 'מצנחים', ['glider.dragon']],
  ]);
  assert.deepEqual(lockerGroups(['pick.axe']).map((g) => g.kind), ['pickaxe'], 'only kinds the player has');
  assert.deepEqual(lockerGroups(undefined), []);
  // The whole catalog (a full locker): every item once.
  const all = lockerGroups(catalogItems().map((i) => i.id));
  assert.deepEqual(all.map((g) => g.items.length), [152, 12, 12]);
});

test('how many items, in Hebrew', () => {
  assert.deepEqual([1, 2, 176, 1234].map(itemCountText), ['יש לך פריט אחד', 'יש לך 2 פריטים', 'יש לך 176 פריטים', 'יש לך 1,234 פריטים']);
});

test('locker markup: a heading with the count per kind, a card per item with its picture behind a skeleton', () => {
  const html = lockerMarkup(lockerGroups(['skin.cop', 'pick.axe']));
  assert.equal(
    html,
    '<section class="lgroup" data-kind="skin"><h3>סקינים · 1</h3><div class="sgrid">' +
      '<button type="button" class="item lk" data-view="skin.cop" style="--rar:#b65cff">' +
      '<img class="model-preview" data-preview="skin.cop" alt="השוטר"><span class="skel" aria-hidden="true"></span>' +
      '<small>אפי · סקין</small><b>השוטר</b></button></div></section>' +
      '<section class="lgroup" data-kind="pickaxe"><h3>מכושים · 1</h3><div class="sgrid">' +
      '<button type="button" class="item lk" data-view="pick.axe" style="--rar:#5fd35f">' +
      '<img class="model-preview" data-preview="pick.axe" alt="גרזן יער"><span class="skel" aria-hidden="true"></span>' +
      '<small>לא נפוץ · מכוש</small><b>גרזן יער</b></button></div></section>',
  );
});

function fakeEl() {
  const listeners = [];
  const classes = new Set();
  return {
    textContent: '', innerHTML: '', alt: '',
    classList: { add: (c) => classes.add(c), remove: (c) => classes.delete(c), has: (c) => classes.has(c) },
    addEventListener: (type, fn) => listeners.push(fn),
    click(target) {
      for (const fn of listeners) fn({ target });
    },
    contains: () => true,
  };
}

function setup(profile) {
  const els = Object.fromEntries(
    ['lockerMsg', 'lockerBody', 'viewTitle', 'viewSub', 'viewBox', 'viewPic', 'viewClose'].map((n) => [n, fakeEl()]),
  );
  const state = { profile, open: false, binds: 0, pictures: [], views: [] };
  const closers = [];
  const locker = createLocker(els, {
    account: { profile: () => state.profile, signedIn: () => state.profile !== null },
    dialog: {
      open: (from, first) => { state.open = true; state.focus = first; },
      close: () => { state.open = false; closers.forEach((fn) => fn()); },
      isOpen: () => state.open,
      onClose: (fn) => closers.push(fn),
    },
    bindPreviews: (root) => { assert.equal(root, els.lockerBody); state.binds++; },
    showPicture: (img, id) => state.pictures.push(id),
    view: { show: (host, id) => { state.views.push(id); return Promise.resolve(true); }, hide: () => state.views.push('hide') },
  });
  return { locker, els, state };
}

test('the locker: signed out, empty, then the items; drawn again only when they change', () => {
  const t = setup(null);
  t.locker.load();
  assert.equal(t.els.lockerMsg.textContent, LOCKER_SIGNED_OUT_TEXT);
  assert.equal(t.els.lockerBody.innerHTML, '');

  t.state.profile = { owned: [] };
  t.locker.load();
  assert.equal(t.els.lockerMsg.textContent, LOCKER_EMPTY_TEXT);

  t.state.profile = { owned: ['pick.axe', 'skin.kid'] };
  t.locker.load();
  assert.equal(t.els.lockerMsg.textContent, 'יש לך 2 פריטים');
  assert.match(t.els.lockerBody.innerHTML, /data-view="skin.kid".*data-view="pick.axe"/);
  assert.equal(t.state.binds, 1);
  t.locker.load();
  assert.equal(t.state.binds, 1, 'the same items are not drawn again');
  t.state.profile = { owned: ['pick.axe', 'skin.kid', 'glider.dragon'] };
  t.locker.load();
  assert.equal(t.state.binds, 2);
  t.state.profile = { owned: [] };
  t.locker.load();
  assert.equal(t.els.lockerBody.innerHTML, '', 'items gone (given away by the owner) leave the locker');
});

test('a click on an item opens its 3D view; closing takes the view away', async () => {
  const t = setup({ owned: ['skin.cop'] });
  t.locker.load();
  const card = { getAttribute: () => 'skin.cop' };
  t.els.lockerBody.click({ closest: () => card });
  assert.equal(t.state.open, true);
  assert.equal(t.state.focus, t.els.viewClose);
  assert.equal(t.els.viewTitle.textContent, 'השוטר');
  assert.equal(t.els.viewSub.textContent, 'אפי · סקין');
  assert.deepEqual(t.state.pictures, ['skin.cop']);
  assert.deepEqual(t.state.views, ['skin.cop']);
  await new Promise((r) => setImmediate(r));
  assert.equal(t.els.viewBox.classList.has('live'), true);
  t.els.viewClose.click({});
  assert.equal(t.state.open, false);
  assert.deepEqual(t.state.views, ['skin.cop', 'hide']);
  // A click beside the cards opens nothing.
  t.els.lockerBody.click({ closest: () => null });
  assert.equal(t.state.open, false);
});
