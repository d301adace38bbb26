// The daily shop: the day's featured and daily items as cards with their
// pictures, the countdown to the next change at midnight UTC, and the buy
// overlay that shows the item in 3D and buys it or gifts it to a friend. The
// service decides prices, ownership and coins; the page shows the profile and
// the replies.

import { esc } from './escape.js';
import { formatCount, untilNextUtcDay } from './format.js';
import { findItem, rarityInfo, shopPrice } from './catalog.js';

export const TYPE_NAMES = { skin: 'סקין', pickaxe: 'מכוש', glider: 'מצנח' };
export const NO_SHOP_TEXT = 'אין חיבור לחנות';
export const OWNED_TEXT = 'בבעלותך';
export const BOUGHT_TEXT = 'נוסף ללוקר שלך. בחר אותו בלוקר שבמשחק.';

// The line above the grids: how long the shop has left before it changes.
export function countdownText(nowMs) {
  const { hours, minutes } = untilNextUtcDay(nowMs);
  return `החנות מתחלפת בעוד ${hours} שעות ו-${minutes} דקות`;
}

function ownedIds(profile) {
  return profile && Array.isArray(profile.owned) ? profile.owned : [];
}

// What one card shows, or null for an id that the catalog does not know (such
// a card is left out: there is nothing to name, price or draw).
export function cardModel(id, featured, shop, profile) {
  const item = findItem(id);
  if (!item) return null;
  const rarity = rarityInfo[item.rarity];
  return {
    id,
    big: featured,
    color: rarity.color,
    rarityName: rarity.name,
    typeName: TYPE_NAMES[item.type],
    name: item.name,
    price: shopPrice(id, shop),
    fullPrice: item.price,
    owned: ownedIds(profile).includes(id),
  };
}

// A card's picture: hidden until it is decoded (previews.js marks it ready), a
// skeleton in its place until then.
export function pictureMarkup(id, name) {
  return (
    `<img class="model-preview" data-preview="${esc(id)}" alt="${esc(name)}">` +
    `<span class="skel" aria-hidden="true"></span>`
  );
}

// The price, and on a discount the full price struck through before it.
export function priceMarkup(price, fullPrice) {
  const coin = '<svg class="coin" aria-hidden="true"><use href="#coin"/></svg>';
  const was =
    fullPrice > price
      ? `<s class="was"><span class="sr">במקום </span>${formatCount(fullPrice)}</s>`
      : '';
  return `<span class="prices">${was}<span class="price">${coin}${formatCount(price)}</span></span>`;
}

export function cardMarkup(m) {
  const id = esc(m.id);
  const owned = m.owned ? `<span class="owned">${OWNED_TEXT}</span>` : '';
  const buy = m.owned ? '' : `<button type="button" class="btn pri" data-buy="${id}">קנה</button>`;
  return (
    `<div class="${m.big ? 'item big' : 'item'}" style="--rar:${esc(m.color)}">` +
    pictureMarkup(m.id, m.name) +
    owned +
    `<small>${esc(m.rarityName)} · ${esc(m.typeName)}</small>` +
    `<b>${esc(m.name)}</b>` +
    `<div class="row">${priceMarkup(m.price, m.fullPrice)}` +
    `<span class="acts">${buy}<button type="button" class="btn" data-gift="${id}">מתנה</button></span></div>` +
    `</div>`
  );
}

// The markup of one grid: a card per known id, in the given order.
export function gridMarkup(ids, featured, shop, profile) {
  if (!Array.isArray(ids)) return '';
  return ids
    .map((id) => cardModel(id, featured, shop, profile))
    .filter(Boolean)
    .map(cardMarkup)
    .join('');
}

// Said when a signed-out player asks to buy or gift: the sign-in opens in the browser.
export const SIGN_IN_FIRST_TEXT = 'כדי לקנות צריך להתחבר קודם — פותח את ההתחברות בדפדפן';
// Said when a gift is confirmed without the friend's name.
export const GIFT_NAME_TEXT = 'כתוב את שם החבר שיקבל את המתנה';

// "חסרים לך N מטבעות" (one: "חסר לך מטבע אחד").
export function missingCoinsText(n) {
  return n === 1 ? 'חסר לך מטבע אחד' : `חסרים לך ${formatCount(n)} מטבעות`;
}

// The overlay's line: "{name} · {price} מטבעות · יש לך {coins}", as markup.
export function buyTextMarkup(id, shop, profile) {
  const item = findItem(id);
  const name = item ? item.name : id;
  const price = shopPrice(id, shop) ?? 0;
  return `${esc(name)} · ${formatCount(price)} מטבעות · יש לך ${formatCount(profile?.coins)}`;
}

// The service request that confirms a pending purchase. A gift's name and note
// are sent trimmed; nothing else is checked here, the service answers.
export function purchaseRequest(pending, giftTo, giftMsg) {
  if (pending.giftMode) {
    return { path: '/api/gift', body: { item: pending.id, to: giftTo.trim(), msg: giftMsg.trim() } };
  }
  return { path: '/api/buy', body: { item: pending.id } };
}

export function purchaseDoneText(pending, giftTo) {
  return pending.giftMode ? `המתנה נשלחה ל-${giftTo.trim()}` : BOUGHT_TEXT;
}

// Shows an item in a dialog's view: its still picture at once (with a
// skeleton until it is in), then the 3D view over it once that has drawn its
// first frame. Where the 3D view cannot be had the picture stays. `stillWanted()`
// says whether the dialog still shows this item.
export function openView(host, pic, id, stillWanted, { showPicture, view }) {
  if (!host) return;
  const item = findItem(id);
  host.classList.remove('live');
  pic.alt = item ? item.name : id;
  showPicture(pic, id);
  view.show(host, id).then(
    (drawn) => {
      if (drawn && stillWanted()) host.classList.add('live');
    },
    (err) => console.error('Item view', id, err),
  );
}

// The shop controller.
// `els`: shopTimer, shopRetry, featured, daily, buyTitle, buyText, buyView,
//        buyPic, giftRow, giftMsgRow, giftTo, giftMsg, buyErr, buyYes, buyNo.
// `deps`: service(method, path, body); account: profile(), signedIn(),
//         signIn(), setProfile(profile); dialog (open(from, first), close(),
//         isOpen()); toast(text, bad); bindPreviews() (fills the cards'
//         preview images); showPicture(img, id) (puts the item's picture
//         into an image); view (show(host, id): the 3D view in the dialog,
//         resolving true once it is drawn; hide()); now() (wall-clock ms).
export function createShop(els, deps) {
  const { service, account, dialog, toast, bindPreviews, now } = deps;
  const showPicture = deps.showPicture ?? (() => {});
  const view = deps.view ?? { show: () => Promise.resolve(false), hide() {} };

  const shop = {
    current: null,
    pending: null,

    // GET /api/shop and draw it. A failed load keeps the cards and prices of
    // the last one, says so in the timer line and offers a retry.
    async load() {
      let reply;
      try {
        reply = await service('GET', '/api/shop');
      } catch {
        els.shopTimer.textContent = NO_SHOP_TEXT;
        if (els.shopRetry) els.shopRetry.hidden = false;
        return;
      }
      if (els.shopRetry) els.shopRetry.hidden = true;
      const current = reply.shop ?? null;
      shop.current = current;
      const profile = account.profile();
      els.featured.innerHTML = gridMarkup(current?.featured, true, current, profile);
      els.daily.innerHTML = gridMarkup(current?.daily, false, current, profile);
      els.shopTimer.textContent = countdownText(now());
      bindPreviews();
    },

    // Opens the overlay for a purchase (gift mode off) or a gift; signed out,
    // it starts a sign-in instead. `from` is the button that asked for it,
    // which gets the focus back when the dialog closes.
    open(id, giftMode, from) {
      if (!account.signedIn()) {
        toast(SIGN_IN_FIRST_TEXT);
        account.signIn();
        return;
      }
      shop.pending = { id, giftMode };
      els.buyTitle.textContent = giftMode ? 'מתנה לחבר' : 'רכישה';
      els.buyText.innerHTML = buyTextMarkup(id, shop.current, account.profile());
      els.giftRow.hidden = !giftMode;
      els.giftMsgRow.hidden = !giftMode;
      els.giftTo.value = '';
      els.giftMsg.value = '';
      // Coins short of the price: said at once, and nothing to confirm (the gift's sender pays too).
      const missing = (shopPrice(id, shop.current) ?? 0) - (account.profile()?.coins ?? 0);
      els.buyYes.disabled = missing > 0;
      els.buyErr.textContent = missing > 0 ? missingCoinsText(missing) : '';
      openView(els.buyView, els.buyPic, id, () => shop.pending?.id === id && dialog.isOpen(), {
        showPicture,
        view,
      });
      dialog.open(from, giftMode ? els.giftTo : missing > 0 ? els.buyNo : els.buyYes);
    },

    cancel() {
      dialog.close();
    },

    // Sends the pending purchase. On success the new profile is shown, the
    // shop reloads (not waited for) and the overlay closes; on failure the
    // overlay stays open with the service's message under the fields.
    async confirm() {
      const pending = shop.pending;
      if (!pending || els.buyYes.disabled) return;
      const giftTo = els.giftTo.value;
      if (pending.giftMode && !giftTo.trim()) {
        els.buyErr.textContent = GIFT_NAME_TEXT;
        return;
      }
      const req = purchaseRequest(pending, giftTo, els.giftMsg.value);
      let reply;
      try {
        reply = await service('POST', req.path, req.body);
      } catch (e) {
        els.buyErr.textContent = e.message;
        return;
      }
      account.setProfile(reply.profile);
      shop.load();
      dialog.close();
      toast(purchaseDoneText(pending, giftTo));
    },
  };

  // The cards are replaced on every load; one listener per grid serves the
  // buttons of whatever cards it holds.
  for (const grid of [els.featured, els.daily]) {
    grid.addEventListener('click', (ev) => {
      const btn = ev.target.closest('[data-buy], [data-gift]');
      if (!btn || !grid.contains(btn)) return;
      if (btn.hasAttribute('data-buy')) shop.open(btn.getAttribute('data-buy'), false, btn);
      else shop.open(btn.getAttribute('data-gift'), true, btn);
    });
  }
  dialog.onClose?.(() => view.hide());
  els.buyYes.addEventListener('click', () => shop.confirm());
  els.buyNo.addEventListener('click', () => shop.cancel());
  els.shopRetry?.addEventListener('click', () => shop.load());
  return shop;
}
