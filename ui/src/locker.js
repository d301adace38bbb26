// The locker ("הפריטים שלי"): every item the signed-in player owns, with its
// picture, grouped by kind (skins, pickaxes, gliders) in catalog order. A
// click on an item opens it in the 3D view. What the player owns is the
// profile's `owned`, as the service gives it; the page decides nothing.

import { esc } from './escape.js';
import { catalogItems, rarityInfo } from './catalog.js';
import { pictureMarkup, TYPE_NAMES, openView } from './shop.js';

export const LOCKER_SIGNED_OUT_TEXT = 'התחבר כדי לראות את הפריטים שלך';
export const LOCKER_EMPTY_TEXT = 'עוד אין לך פריטים. אפשר לקנות אותם בחנות היומית.';
export const GROUP_TITLES = { skin: 'סקינים', pickaxe: 'מכושים', glider: 'מצנחים' };
const KINDS = ['skin', 'pickaxe', 'glider'];

/** "פריט אחד", "2 פריטים": how many items the player has. */
export function itemCountText(n) {
  return n === 1 ? 'יש לך פריט אחד' : `יש לך ${n.toLocaleString('en-US')} פריטים`;
}

/**
 * The owned items by kind, in catalog order, each kind that has any: [{ kind, title, items }].
 * Ids the catalog lacks and repeats are left out.
 */
export function lockerGroups(owned) {
  const have = new Set(Array.isArray(owned) ? owned : []);
  const groups = [];
  for (const kind of KINDS) {
    const items = catalogItems().filter((item) => item.type === kind && have.has(item.id));
    if (items.length) groups.push({ kind, title: GROUP_TITLES[kind], items });
  }
  return groups;
}

export function lockerCardMarkup(item) {
  const rarity = rarityInfo[item.rarity];
  return (
    `<button type="button" class="item lk" data-view="${esc(item.id)}" style="--rar:${esc(rarity.color)}">` +
    pictureMarkup(item.id, item.name) +
    `<small>${esc(rarity.name)} · ${esc(TYPE_NAMES[item.type])}</small>` +
    `<b>${esc(item.name)}</b>` +
    `</button>`
  );
}

export function lockerMarkup(groups) {
  return groups
    .map(
      (g) =>
        `<section class="lgroup" data-kind="${g.kind}"><h3>${g.title} · ${g.items.length}</h3>` +
        `<div class="sgrid">${g.items.map(lockerCardMarkup).join('')}</div></section>`,
    )
    .join('');
}

// The locker controller.
// `els`: lockerMsg, lockerBody, viewTitle, viewSub, viewBox, viewPic, viewClose.
// `deps`: account: profile(), signedIn(); dialog (open(from, first),
//         close(), isOpen(), onClose(fn)); bindPreviews(root) (fills the
//         cards' pictures as they come into sight); showPicture(img, id);
//         view (show(host, id), hide()).
export function createLocker(els, deps) {
  const { account, dialog, bindPreviews, showPicture, view } = deps;
  let shown = ''; // the owned ids drawn last, so an unchanged locker is not drawn again

  const locker = {
    viewing: null,

    // Draws the locker from the profile held (the service refresh keeps it
    // current, a purchase replaces it).
    load() {
      const profile = account.signedIn() ? account.profile() : null;
      if (!profile) {
        shown = '';
        els.lockerBody.innerHTML = '';
        els.lockerMsg.textContent = LOCKER_SIGNED_OUT_TEXT;
        return;
      }
      const groups = lockerGroups(profile.owned);
      const count = groups.reduce((n, g) => n + g.items.length, 0);
      els.lockerMsg.textContent = count === 0 ? LOCKER_EMPTY_TEXT : itemCountText(count);
      const key = groups.map((g) => g.items.map((i) => i.id).join(',')).join('|');
      if (key === shown) return;
      shown = key;
      els.lockerBody.innerHTML = lockerMarkup(groups);
      bindPreviews(els.lockerBody);
    },

    open(id, from) {
      const item = catalogItems().find((i) => i.id === id);
      if (!item) return;
      locker.viewing = id;
      els.viewTitle.textContent = item.name;
      els.viewSub.textContent = `${rarityInfo[item.rarity].name} · ${TYPE_NAMES[item.type]}`;
      openView(els.viewBox, els.viewPic, id, () => locker.viewing === id && dialog.isOpen(), { showPicture, view });
      dialog.open(from, els.viewClose);
    },
  };

  els.lockerBody.addEventListener('click', (ev) => {
    const card = ev.target.closest('[data-view]');
    if (card && els.lockerBody.contains(card)) locker.open(card.getAttribute('data-view'), card);
  });
  els.viewClose.addEventListener('click', () => dialog.close());
  dialog.onClose(() => {
    locker.viewing = null;
    view.hide();
  });
  return locker;
}
