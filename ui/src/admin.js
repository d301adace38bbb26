// The admin console of the service's owner: statistics, game servers and
// recent purchases; player look-up, coins, items, the full locker and bans;
// the day's shop; launcher news; maintenance mode; and publishing a game
// release or a launcher package from the local disk through the launcher.
// The console is a front end only: the service checks every admin request.

import { esc } from './escape.js';
import { formatCount, formatMB } from './format.js';
import { catalogItems, findItem, rarityInfo } from './catalog.js';
import { createAuditLog } from './audit-log.js';
import { createReleases } from './releases.js';

// Option label of an item in the console's selects: "{name} ({rarity})".
export function itemLabel(item) {
  return `${item.name} (${rarityInfo[item.rarity]?.name ?? item.rarity})`;
}

// The options of an item select, one per item in the given order; the item
// whose id equals `chosen` is selected.
export function optionsMarkup(items, chosen) {
  return items
    .map((item) => {
      const sel = item.id === chosen ? ' selected' : '';
      return `<option value="${esc(item.id)}"${sel}>${esc(itemLabel(item))}</option>`;
    })
    .join('');
}

// Items that the day's shop can sell: those with a price, in catalog order.
export function pricedItems() {
  return catalogItems().filter((item) => item.price > 0);
}

// "HH:MM" of a time in the service's ISO form, on the owner's clock; empty when it does not read.
export function clockTime(iso) {
  const t = Date.parse(iso ?? '');
  if (!Number.isFinite(t) || t <= 0) return '';
  return new Date(t).toLocaleTimeString('he-IL', { hour: '2-digit', minute: '2-digit', hour12: false });
}

// A server that stopped reporting says since when; its count is the last one it reported.
export function serversMarkup(servers) {
  if (!Array.isArray(servers) || servers.length === 0) {
    return '<tr><td colspan="3">אין שרתים רשומים</td></tr>';
  }
  return servers
    .map((s) => {
      const since = s.online === true ? '' : clockTime(s.lastSeen);
      let status = '<span class="dot ok"></span>פעיל';
      if (s.online !== true) status = `<span class="dot bad"></span>${since ? `לא מדווח מאז ${esc(since)}` : 'כבוי'}`;
      const count = `${esc(s.players)}/${esc(s.max)}`;
      return (
        `<tr><td><span class="ltr">${esc(s.name)}</span></td><td>${status}</td>` +
        `<td>${count}${since ? ' (אחרון)' : ''}</td></tr>`
      );
    })
    .join('');
}

export function recentMarkup(recent) {
  if (!Array.isArray(recent)) return '';
  return recent
    .map((r) => {
      const item = findItem(r.item);
      // A gift names its recipient; the buyer is the one who paid.
      const gift = typeof r.to === 'string' && r.to !== '' ? ` · מתנה ל-<bdi>${esc(r.to)}</bdi>` : '';
      return (
        `<tr><td><span class="ltr">${esc(r.name)}</span></td>` +
        `<td>${esc(item ? item.name : r.item)}${gift}</td><td>${esc(formatCount(r.price))}</td></tr>`
      );
    })
    .join('');
}

export function newsListMarkup(news) {
  if (!Array.isArray(news)) return '';
  return news
    .map(
      (n) =>
        `<div><span>${esc(n.title)}</span>` +
        `<button type="button" class="btn" data-editnews="${esc(n.id)}">ערוך</button>` +
        `<button type="button" class="btn" data-delnews="${esc(n.id)}">מחק</button></div>`,
    )
    .join('');
}

// The days whose shop the console can set: today and the six after it, as the service lists them
// ({ date: "YYYY-MM-DD", featured, daily, manual }). The name of the n-th: "היום", "מחר", then the
// day of the week; with its date as "DD.MM".
export function shopDayName(date, n) {
  const [y, m, d] = String(date ?? '').split('-');
  const short = d && m ? `${d}.${m}` : String(date ?? '');
  if (n === 0) return `היום (${short})`;
  if (n === 1) return `מחר (${short})`;
  const t = Date.UTC(Number(y), Number(m) - 1, Number(d));
  const weekday = Number.isFinite(t) ? new Date(t).toLocaleDateString('he-IL', { weekday: 'long', timeZone: 'UTC' }) : '';
  return `${weekday} (${short})`;
}

export function shopDayOptions(days, chosen) {
  if (!Array.isArray(days)) return '';
  return days
    .map((day, n) => {
      const sel = day.date === chosen ? ' selected' : '';
      const hand = day.manual === true ? ' · נקבעה ידנית' : '';
      return `<option value="${esc(day.date)}"${sel}>${esc(shopDayName(day.date, n) + hand)}</option>`;
    })
    .join('');
}

// The line under the day select: which days are set by hand.
export function manualDaysText(days) {
  const hand = (Array.isArray(days) ? days : []).map((d, n) => (d.manual === true ? shopDayName(d.date, n) : null)).filter(Boolean);
  return hand.length ? `נקבעו ידנית: ${hand.join(', ')}` : 'כל הימים בסבב האוטומטי';
}

// The labels of the shop box's selects, in the shop page's words.
export const featuredLabel = (n) => `מוצג ${n + 1}`;
export const dailyLabel = (n) => `יומי ${n + 1}`;

// The toast after a coins change: the plain text, or where the balance stopped when it could not go
// as far as asked.
export function coinsText(reply) {
  if (reply?.clamped === true && reply.to === 0) return 'המטבעות עודכנו: 0 — לא פחות מאפס';
  if (reply?.clamped === true) return `המטבעות עודכנו: ${formatCount(reply.to)} — זו התקרה`;
  return 'המטבעות עודכנו';
}

const count = (list) => (Array.isArray(list) ? list.length : 0);

// The player line after a look-up, and after a full-locker grant. Each is
// the player's name and the rest of the line; the name is isolated in the
// markup so a Latin name does not pull the figures beside it out of order.
function lookupParts(user) {
  const banned = user.banned === true ? ' · חסום' : '';
  return [
    user.name,
    ` · ${formatCount(user.coins)} מטבעות · ${formatCount(count(user.owned))} פריטים · ${formatCount(user.wins)} ניצחונות${banned}`,
  ];
}

function lockerParts(user) {
  return [user.name, ` · ${formatCount(count(user.owned))} פריטים`];
}

const lineText = ([name, rest]) => `${name ?? ''}${rest}`;
const lineMarkup = ([name, rest]) => `<bdi>${esc(name)}</bdi>${esc(rest)}`;

export const userInfoText = (user) => lineText(lookupParts(user));
export const userInfoMarkup = (user) => lineMarkup(lookupParts(user));
export const lockerInfoText = (user) => lineText(lockerParts(user));
export const lockerInfoMarkup = (user) => lineMarkup(lockerParts(user));

// Whom a player action addresses: the account id of the player found by the
// last successful look-up or grant, or null. A name is never sent: another
// player's name can be written like an id.
export function targetPlayer(selected) {
  return selected ? selected.id : null;
}

// The actions on one player, which send its account id.
export const PLAYER_ACTIONS = new Set(['aCoins', 'aGive', 'aBan', 'aUnban']);

// The buttons that act on the player shown; disabled while no player is shown.
export const PLAYER_BUTTONS = ['aCoins', 'aGive', 'aFullLocker', 'aBan', 'aUnban'];

// The line beside the player actions: whom they address, by name and account id.
export function targetText(selected) {
  return selected ? `הפעולות על: ${selected.name ?? ''} · #${selected.id ?? ''}` : 'לא נבחר שחקן';
}

const MATCHED = { name: 'לפי שם', discord: 'לפי Discord ID', id: 'לפי מזהה' };

// What a look-up matched: the shown player's id and how it was found, and any
// other player the same text names (an id beside an older name of digits).
export function matchText(reply) {
  const user = reply?.user ?? {};
  let text = ` · #${user.id ?? ''}`;
  if (MATCHED[reply?.match]) text += ` ${MATCHED[reply.match]}`;
  for (const o of Array.isArray(reply?.others) ? reply.others : []) {
    text += ` · גם ${MATCHED[o.match] ?? ''}: ${o.name ?? ''} (#${o.id ?? ''})`;
  }
  return text;
}

// The success texts of the console's actions, and where each one shows:
// `line` names a message line, otherwise the toast.
export const ACTIONS = {
  aFind: { text: '', line: 'aUserInfo' },
  aCoins: { text: coinsText },
  aGive: { text: 'הפריט נשלח' },
  aBan: { text: 'השחקן נחסם' },
  aUnban: { text: 'החסימה בוטלה' },
  aShop: { text: 'החנות של היום נקבעה', line: 'aShopMsg' },
  aShopReset: { text: 'החנות חזרה לסבב האוטומטי', line: 'aShopMsg' },
  aNews: { text: 'פורסם' },
  aNewsEdit: { text: 'נשמר' },
  aMaintOn: { text: 'מצב תחזוקה פעיל' },
  aMaintOff: { text: 'מצב תחזוקה כבוי' },
};

// The service request of an action. `form` holds the console's field values:
// user (the text of aUser), target (the target player), delta (text of aDelta),
// item, f1, f2, daily (ids), newsT, newsB, maintMsg. The page checks none of
// them: the service answers for empty or unknown values.
export function adminRequest(control, form) {
  switch (control) {
    case 'aFind':
      return { method: 'GET', path: `/api/admin/user?q=${encodeURIComponent(String(form.user ?? '').trim())}` };
    case 'aCoins':
      return { method: 'POST', path: '/api/admin/coins', body: { user: form.target, delta: Number(form.delta) || 0 } };
    case 'aGive':
      return { method: 'POST', path: '/api/admin/give', body: { user: form.target, item: form.item } };
    case 'aBan':
      return { method: 'POST', path: '/api/admin/ban', body: { user: form.target, banned: true } };
    case 'aUnban':
      return { method: 'POST', path: '/api/admin/ban', body: { user: form.target, banned: false } };
    case 'aShop': {
      const body = { featured: [form.f1, form.f2], daily: [...form.daily] };
      if (form.day) body.day = form.day;
      return { method: 'POST', path: '/api/admin/shop', body };
    }
    case 'aShopReset':
      return { method: 'POST', path: '/api/admin/shop', body: form.day ? { reset: true, day: form.day } : { reset: true } };
    case 'aNews':
      return { method: 'POST', path: '/api/admin/news', body: { title: form.newsT, body: form.newsB } };
    case 'aNewsEdit':
      return { method: 'POST', path: '/api/admin/news', body: { id: form.newsId, title: form.newsT, body: form.newsB } };
    case 'aMaintOn':
      return { method: 'POST', path: '/api/admin/maintenance', body: { on: true, msg: form.maintMsg } };
    case 'aMaintOff':
      return { method: 'POST', path: '/api/admin/maintenance', body: { on: false } };
    default:
      throw new Error(`unknown admin action ${control}`);
  }
}

// The version just published, the zip's address for anyone and the installer's for new players. A
// reply without a version (none in the package's description) leaves the version out.
export function launcherUploadedText(size, base, version) {
  const named = version ? ` ${version}` : '';
  return `הלאנצ'ר${named} עלה (${formatMB(size)}). כתובת ההורדה: ${base}/download · התקנה: ${base}/launcher/setup`;
}

// The same line as markup, its text content exactly `launcherUploadedText`. The version, the size and
// the addresses are isolated: inside the right-to-left line "(12.3 MB)" would otherwise read "(MB 12.3)".
export function launcherUploadedMarkup(size, base, version) {
  const named = version ? ` <bdi>${esc(version)}</bdi>` : '';
  return `הלאנצ'ר${named} עלה (<bdi>${esc(formatMB(size))}</bdi>). כתובת ההורדה: <bdi>${esc(base)}/download</bdi>` +
    ` · התקנה: <bdi>${esc(base)}/launcher/setup</bdi>`;
}

const setLine = (el, kind, text) => {
  el.className = `msg ${kind}`;
  el.textContent = text;
};

// The publishing box's line about the owner's release signing key, from the
// launcher's /api/signing-key reply: the text and its tone ("good", "bad" or
// "" for the muted colour).
export function signingKeyState(k) {
  if (k?.present === true && k.matches === true) {
    return k.required === true
      ? { tone: 'good', text: 'מפתח חתימה קיים ותואם למפתח שבלאנצ\'ר. כל גרסה תפורסם חתומה.' }
      : { tone: 'good', text: 'מפתח חתימה קיים. כל גרסה תפורסם חתומה. העתק את המפתח הציבורי לבניית הלאנצ\'ר.' };
  }
  if (k?.present === true) return { tone: 'bad', text: 'מפתח החתימה חסר או אינו תואם' };
  if (k?.required === true) return { tone: 'bad', text: 'מפתח החתימה חסר או אינו תואם' };
  return { tone: '', text: 'אין מפתח חתימה: גרסאות יפורסמו בלי חתימה.' };
}

// Actions after which the signed-in owner's own view may be stale: their own
// coins or items, or the service's maintenance notice. The account is
// refreshed after them, so the header, the home banner and the shop show it.
export const REFRESHES_ACCOUNT = new Set(['aCoins', 'aGive', 'aMaintOn', 'aMaintOff', 'aBan', 'aUnban']);

// A figure of the statistics row: grouped digits, or "–" when missing.
const figure = (n) => (n === undefined || n === null ? '–' : formatCount(n));

// The console controller.
// `els`: kUsers, kMatches, kSales, kCoins, aUser, aFind, aUserInfo, aTarget, aDelta,
//        aCoins, aItem, aGive, aFullLocker, aBan, aUnban, aF1, aF2, aDaily,
//        aShop, aShopReset, aShopMsg, aNewsT, aNewsB, aNews, aNewsCancel, aNewsList,
//        aMaintMsg, aMaintOn, aMaintOff, aServers, aPublish, aLauncher,
//        aPubMsg, aKeyState, aKeyCreate, aKeyPub, aRecent; the audit log's aLogUser, aLogAction,
//        aLogShow, aLog, aLogMore, aLogMsg.
// `deps`: service(method, path, body); launcher: pick(kind), publish(dir),
//         publishLauncher(file), signingKey(), createSigningKey() (the local
//         client); account: isAdmin(), refresh() (the whole service
//         refresh: news, maintenance and profile); toast(text, bad); showHome() (the page switch to home,
//         after a publish has started); serviceBase().
export function createAdmin(els, deps) {
  const { service, launcher, account, toast, showHome, serviceBase } = deps;

  const admin = {
    // The player shown, whom the player actions address by account id: set by a look-up that
    // found one, and let go by a new look-up, a failed one, or any edit of the player field.
    selected: null,
    // How the shown player's look-up matched, kept for the player line after an action.
    matched: '',
    // The news entries last loaded, and the id of the one being edited (null: a new entry).
    news: [],
    editing: null,

    // Puts an entry's text into the news fields; "שמור" then stores it under its id.
    editNews(id) {
      const entry = admin.news.find((n) => String(n.id) === String(id));
      if (!entry) return;
      admin.editing = entry.id;
      els.aNewsT.value = entry.title ?? '';
      els.aNewsB.value = entry.body ?? '';
      els.aNews.textContent = 'שמור';
      els.aNewsCancel.hidden = false;
    },

    stopEditing() {
      admin.editing = null;
      els.aNewsT.value = '';
      els.aNewsB.value = '';
      els.aNews.textContent = 'פרסם';
      els.aNewsCancel.hidden = true;
    },

    select(user, matched = admin.matched) {
      admin.selected = user ?? null;
      admin.matched = user ? matched : '';
      els.aTarget.textContent = targetText(admin.selected);
      els.aTarget.className = admin.selected ? 'msg target' : 'msg';
      for (const name of PLAYER_BUTTONS) els[name].disabled = !admin.selected;
    },

    async load() {
      if (!account.isAdmin()) return;
      els.aItem.innerHTML = optionsMarkup(catalogItems(), null);
      try {
        const s = await service('GET', '/api/admin/stats');
        els.kUsers.textContent = figure(s.users);
        els.kMatches.textContent = figure(s.matches);
        els.kSales.textContent = figure(s.salesToday);
        els.kCoins.textContent = figure(s.coinsSpentToday);
        els.aServers.innerHTML = serversMarkup(s.servers);
        els.aRecent.innerHTML = recentMarkup(s.recent);
        els.aMaintMsg.value = s.maintenance?.msg ?? '';
      } catch (e) {
        toast(e.message, true);
      }
      try {
        const { shop } = await service('GET', '/api/shop');
        const priced = pricedItems();
        els.aF1.innerHTML = optionsMarkup(priced, shop?.featured?.[0]);
        els.aF2.innerHTML = optionsMarkup(priced, shop?.featured?.[1]);
        const daily = Array.isArray(shop?.daily) ? shop.daily : [];
        els.aDaily.innerHTML = daily
          .map((id, n) => `<label class="pick"><span>${dailyLabel(n)}</span><select>${optionsMarkup(priced, id)}</select></label>`)
          .join('');
        const { news } = await service('GET', '/api/news');
        admin.news = Array.isArray(news) ? news : [];
        els.aNewsList.innerHTML = newsListMarkup(news);
      } catch {
        // the selects and the news list keep what they showed
      }
      await admin.loadShopDays();
      await admin.releases?.load();
      await admin.log?.show();
      await admin.loadKey();
    },

    // The days ahead whose shop can be set; a day other than today, once chosen, stays chosen and its
    // items fill the selects.
    shopDays: [],
    shopDay: '',
    async loadShopDays() {
      if (!els.aShopDay) return;
      try {
        const { days } = await service('GET', '/api/admin/shop-days');
        admin.shopDays = Array.isArray(days) ? days : [];
      } catch {
        return;
      }
      if (!admin.shopDays.some((d) => d.date === admin.shopDay)) admin.shopDay = admin.shopDays[0]?.date ?? '';
      els.aShopDay.innerHTML = shopDayOptions(admin.shopDays, admin.shopDay);
      els.aShopDays.textContent = manualDaysText(admin.shopDays);
      if (admin.dayAhead()) admin.showShopDay();
      els.aShop.textContent = admin.dayAhead() ? 'קבע חנות ליום הזה' : 'קבע חנות להיום';
    },
    // The chosen day when it is not today.
    dayAhead() {
      return admin.shopDay && admin.shopDay !== admin.shopDays[0]?.date ? admin.shopDay : '';
    },
    showShopDay() {
      const day = admin.shopDays.find((d) => d.date === admin.shopDay);
      if (!day) return;
      const priced = pricedItems();
      els.aF1.innerHTML = optionsMarkup(priced, day.featured?.[0]);
      els.aF2.innerHTML = optionsMarkup(priced, day.featured?.[1]);
      const daily = Array.isArray(day.daily) ? day.daily : [];
      els.aDaily.innerHTML = daily
        .map((id, n) => `<label class="pick"><span>${dailyLabel(n)}</span><select>${optionsMarkup(priced, id)}</select></label>`)
        .join('');
    },
    chooseShopDay(date) {
      admin.shopDay = date;
      admin.showShopDay();
      els.aShop.textContent = admin.dayAhead() ? 'קבע חנות ליום הזה' : 'קבע חנות להיום';
    },

    // The owner's signing key, as the launcher sees it; a failure leaves the
    // box as it was.
    async loadKey() {
      let k;
      try {
        k = await launcher.signingKey();
      } catch {
        return;
      }
      const { tone, text } = signingKeyState(k);
      els.aKeyState.className = tone ? `msg ${tone}` : 'msg';
      els.aKeyState.textContent = text;
      els.aKeyCreate.hidden = k?.present === true;
      const pem = typeof k?.publicKey === 'string' ? k.publicKey : '';
      els.aKeyPub.innerHTML = esc(pem);
      els.aKeyPub.hidden = pem === '';
    },

    // "צור מפתח חתימה": the launcher makes the pair and keeps the private key;
    // the box then shows the public key to copy into the build.
    async createKey() {
      els.aKeyCreate.disabled = true;
      try {
        await launcher.createSigningKey();
        await admin.loadKey();
      } catch (e) {
        setLine(els.aKeyState, 'bad', e.message);
      } finally {
        els.aKeyCreate.disabled = false;
      }
    },

    // Runs one request; reports success or failure in the message line, or in
    // the toast when there is none. Gives the reply, or undefined on failure. The success text may be a
    // function of the reply.
    async run(request, line, successText) {
      let reply;
      try {
        reply = await service(request.method, request.path, request.body);
      } catch (e) {
        if (line) setLine(line, 'bad', e.message);
        else toast(e.message, true);
        return undefined;
      }
      const text = typeof successText === 'function' ? successText(reply) : successText;
      if (line) setLine(line, 'good', text);
      else toast(text);
      return reply;
    },

    form() {
      return {
        user: els.aUser.value,
        target: targetPlayer(admin.selected),
        delta: els.aDelta.value,
        item: els.aItem.value,
        f1: els.aF1.value,
        f2: els.aF2.value,
        daily: Array.from(els.aDaily.querySelectorAll('select'), (s) => s.value),
        newsId: admin.editing,
        day: admin.dayAhead(),
        newsT: els.aNewsT.value,
        newsB: els.aNewsB.value,
        maintMsg: els.aMaintMsg.value,
      };
    },

    // The id of the player the console shows, or null (and a toast) when none is shown: an action
    // never looks a player up by itself, so it cannot reach a player the owner has not seen.
    target() {
      if (admin.selected) return admin.selected.id;
      toast('בחר שחקן לפי שם או מזהה דיסקורד', true);
      return null;
    },

    async action(control) {
      if (PLAYER_ACTIONS.has(control) && admin.target() == null) return undefined;
      const { text, line } = ACTIONS[control];
      const reply = await admin.run(adminRequest(control, admin.form()), line ? els[line] : null, text);
      if (reply && REFRESHES_ACCOUNT.has(control)) account.refresh();
      return reply;
    },

    async find() {
      admin.select(null);
      const asked = els.aUser.value;
      const reply = await admin.action('aFind');
      // An edit made while the look-up was on its way wins: the reply is for another text.
      if (!reply || !reply.user || els.aUser.value !== asked) return;
      admin.select(reply.user, matchText(reply));
      els.aUserInfo.innerHTML = userInfoMarkup(reply.user) + esc(admin.matched);
    },

    // Shows the player record an action's reply carries, when it is still the player shown.
    showPlayer(user) {
      if (!user || !admin.selected || String(user.id) !== String(admin.selected.id)) return;
      admin.select(user);
      els.aUserInfo.innerHTML = userInfoMarkup(user) + esc(admin.matched);
    },

    // Any edit of the player field lets go of the player shown.
    fieldEdited() {
      if (!admin.selected) return;
      admin.select(null);
      els.aUserInfo.className = 'msg';
      els.aUserInfo.textContent = '';
    },

    async fullLocker() {
      const user = admin.target();
      if (user == null) return;
      els.aFullLocker.disabled = true;
      try {
        const reply = await service('POST', '/api/admin/full-locker', { user });
        if (reply.user && admin.selected && String(reply.user.id) === String(user)) {
          admin.select(reply.user);
          els.aUserInfo.innerHTML = lockerInfoMarkup(reply.user);
        }
        toast(`פול לוקר ניתן לשחקן ${reply.user?.name ?? user} · נוספו ${formatCount(reply.granted ?? 0)} פריטים`);
        account.refresh();
      } catch (e) {
        toast(e.message, true);
      } finally {
        els.aFullLocker.disabled = false;
      }
    },

    async deleteNews(id) {
      try {
        await service('POST', '/api/admin/news', { delete: Number(id) });
      } catch {
        return;
      }
      admin.load();
    },

    // Release folder → /api/publish; the play bar on the home page follows
    // the upload from there.
    async publishRelease() {
      let dir;
      try {
        dir = await launcher.pick('folder');
      } catch {
        return;
      }
      if (!dir) return;
      try {
        await launcher.publish(dir);
      } catch (e) {
        setLine(els.aPubMsg, 'bad', e.message);
        return;
      }
      showHome();
    },

    // Launcher zip → /api/publish-launcher; the launcher uploads it within
    // the request and answers with its size and the version it carries.
    async uploadLauncher() {
      let file;
      try {
        file = await launcher.pick('file');
      } catch {
        return;
      }
      if (!file) return;
      els.aPubMsg.textContent = 'מעלה…';
      try {
        const reply = await launcher.publishLauncher(file);
        els.aPubMsg.className = 'msg good';
        els.aPubMsg.innerHTML = launcherUploadedMarkup(reply?.size, serviceBase(), reply?.version);
      } catch (e) {
        setLine(els.aPubMsg, 'bad', e.message);
      }
    },
  };

  const on = (el, fn) => el.addEventListener('click', fn);
  on(els.aFind, () => admin.find());
  // The player actions answer with the player's record, which the player line then shows.
  const playerAction = async (control) => admin.showPlayer((await admin.action(control))?.user);
  on(els.aCoins, () => playerAction('aCoins'));
  on(els.aGive, () => playerAction('aGive'));
  on(els.aFullLocker, () => admin.fullLocker());
  on(els.aBan, () => playerAction('aBan'));
  on(els.aUnban, () => playerAction('aUnban'));
  els.aUser.addEventListener('input', () => admin.fieldEdited());
  on(els.aShop, async () => {
    const ahead = admin.dayAhead();
    const reply = await admin.action('aShop');
    if (!reply || !ahead) return;
    const n = admin.shopDays.findIndex((d) => d.date === ahead);
    els.aShopMsg.textContent = `החנות של ${shopDayName(ahead, n)} נקבעה`;
    await admin.loadShopDays();
  });
  els.aShopDay?.addEventListener('change', () => admin.chooseShopDay(els.aShopDay.value));
  on(els.aShopReset, async () => {
    await admin.action('aShopReset');
    await admin.load();
  });
  on(els.aNews, async () => {
    await admin.action(admin.editing == null ? 'aNews' : 'aNewsEdit');
    admin.stopEditing();
    admin.load();
    account.refresh();
  });
  on(els.aNewsCancel, () => admin.stopEditing());
  on(els.aMaintOn, () => admin.action('aMaintOn'));
  on(els.aMaintOff, () => admin.action('aMaintOff'));
  on(els.aPublish, () => admin.publishRelease());
  on(els.aLauncher, () => admin.uploadLauncher());
  on(els.aKeyCreate, () => admin.createKey());
  // The news rows are redrawn by every load; one listener serves their buttons.
  on(els.aNewsList, (ev) => {
    const edit = ev.target.closest('[data-editnews]');
    if (edit && els.aNewsList.contains(edit)) {
      admin.editNews(edit.getAttribute('data-editnews'));
      return;
    }
    const btn = ev.target.closest('[data-delnews]');
    if (btn && els.aNewsList.contains(btn)) admin.deleteNews(btn.getAttribute('data-delnews'));
  });
  // The audit log box, where the page has one.
  if (els.aLog) admin.log = createAuditLog(els, service);
  // The release history, where the page has one.
  if (els.aReleases) admin.releases = createReleases(els, { service, launcher, toast });
  admin.select(null);
  return admin;
}
