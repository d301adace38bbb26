// The admin console of the service's owner: statistics, game servers and
// recent purchases; player look-up, coins, items, the full locker and bans;
// the day's shop; launcher news; maintenance mode; and publishing a game
// release or a launcher package from the local disk through the launcher.
// The console is a front end only: the service checks every admin request.

import { esc } from './escape.js';
import { formatCount, formatMB } from './format.js';
import { catalogItems, findItem, rarityInfo } from './catalog.js';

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

export function serversMarkup(servers) {
  if (!Array.isArray(servers) || servers.length === 0) {
    return '<tr><td colspan="3">אין שרתים רשומים</td></tr>';
  }
  return servers
    .map((s) => {
      const status = s.online === true ? '<span class="dot ok"></span>פעיל' : '<span class="dot bad"></span>כבוי';
      return (
        `<tr><td><span class="ltr">${esc(s.name)}</span></td><td>${status}</td>` +
        `<td>${esc(s.players)}/${esc(s.max)}</td></tr>`
      );
    })
    .join('');
}

export function recentMarkup(recent) {
  if (!Array.isArray(recent)) return '';
  return recent
    .map((r) => {
      const item = findItem(r.item);
      return (
        `<tr><td><span class="ltr">${esc(r.name)}</span></td>` +
        `<td>${esc(item ? item.name : r.item)}</td><td>${esc(formatCount(r.price))}</td></tr>`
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
        `<button type="button" class="btn" data-delnews="${esc(n.id)}">מחק</button></div>`,
    )
    .join('');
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
  aCoins: { text: 'המטבעות עודכנו' },
  aGive: { text: 'הפריט נשלח' },
  aBan: { text: 'השחקן נחסם' },
  aUnban: { text: 'החסימה בוטלה' },
  aShop: { text: 'החנות של היום נקבעה', line: 'aShopMsg' },
  aShopReset: { text: 'החנות חזרה לסבב האוטומטי', line: 'aShopMsg' },
  aNews: { text: 'פורסם' },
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
    case 'aShop':
      return { method: 'POST', path: '/api/admin/shop', body: { featured: [form.f1, form.f2], daily: [...form.daily] } };
    case 'aShopReset':
      return { method: 'POST', path: '/api/admin/shop', body: { reset: true } };
    case 'aNews':
      return { method: 'POST', path: '/api/admin/news', body: { title: form.newsT, body: form.newsB } };
    case 'aMaintOn':
      return { method: 'POST', path: '/api/admin/maintenance', body: { on: true, msg: form.maintMsg } };
    case 'aMaintOff':
      return { method: 'POST', path: '/api/admin/maintenance', body: { on: false } };
    default:
      throw new Error(`unknown admin action ${control}`);
  }
}

export function launcherUploadedText(size, base) {
  return `הלאנצ'ר עלה (${formatMB(size)}). כתובת ההורדה: ${base}/download`;
}

// The same line as markup, its text content exactly `launcherUploadedText`. The size and the address
// are isolated: inside the right-to-left line "(12.3 MB)" would otherwise read "(MB 12.3)".
export function launcherUploadedMarkup(size, base) {
  return `הלאנצ'ר עלה (<bdi>${esc(formatMB(size))}</bdi>). כתובת ההורדה: <bdi>${esc(base)}/download</bdi>`;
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
// `els`: kUsers, kMatches, kSales, kCoins, aUser, aFind, aUserInfo, aDelta,
//        aCoins, aItem, aGive, aFullLocker, aBan, aUnban, aF1, aF2, aDaily,
//        aShop, aShopReset, aShopMsg, aNewsT, aNewsB, aNews, aNewsList,
//        aMaintMsg, aMaintOn, aMaintOff, aServers, aPublish, aLauncher,
//        aPubMsg, aKeyState, aKeyCreate, aKeyPub, aRecent.
// `deps`: service(method, path, body); launcher: pick(kind), publish(dir),
//         publishLauncher(file), signingKey(), createSigningKey() (the local
//         client); account: isAdmin(), refresh() (the whole service
//         refresh: news, maintenance and profile); toast(text, bad); showHome() (the page switch to home,
//         after a publish has started); serviceBase().
export function createAdmin(els, deps) {
  const { service, launcher, account, toast, showHome, serviceBase } = deps;

  const admin = {
    // The player that actions address once a look-up or grant has found one.
    selected: null,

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
          .map((id, n) => `<select aria-label="פריט יומי ${n + 1}">${optionsMarkup(priced, id)}</select>`)
          .join('');
        const { news } = await service('GET', '/api/news');
        els.aNewsList.innerHTML = newsListMarkup(news);
      } catch {
        // the selects and the news list keep what they showed
      }
      await admin.loadKey();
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
    // the toast when there is none. Gives the reply, or undefined on failure.
    async run(request, line, successText) {
      let reply;
      try {
        reply = await service(request.method, request.path, request.body);
      } catch (e) {
        if (line) setLine(line, 'bad', e.message);
        else toast(e.message, true);
        return undefined;
      }
      if (line) setLine(line, 'good', successText);
      else toast(successText);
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
        newsT: els.aNewsT.value,
        newsB: els.aNewsB.value,
        maintMsg: els.aMaintMsg.value,
      };
    },

    // The id of the player the console shows. Before any look-up, the typed
    // text is looked up first, and the player it finds is the one acted on.
    async target() {
      if (admin.selected) return admin.selected.id;
      if (String(els.aUser.value ?? '').trim() === '') {
        toast('בחר שחקן לפי שם או מזהה דיסקורד', true);
        return null;
      }
      await admin.find();
      return admin.selected ? admin.selected.id : null;
    },

    async action(control) {
      if (PLAYER_ACTIONS.has(control) && (await admin.target()) == null) return undefined;
      const { text, line } = ACTIONS[control];
      const reply = await admin.run(adminRequest(control, admin.form()), line ? els[line] : null, text);
      if (reply && REFRESHES_ACCOUNT.has(control)) account.refresh();
      return reply;
    },

    async find() {
      const reply = await admin.action('aFind');
      if (!reply || !reply.user) return;
      admin.selected = reply.user;
      els.aUserInfo.innerHTML = userInfoMarkup(reply.user) + esc(matchText(reply));
    },

    async fullLocker() {
      const user = await admin.target();
      if (user == null) return;
      els.aFullLocker.disabled = true;
      try {
        const reply = await service('POST', '/api/admin/full-locker', { user });
        if (reply.user) {
          admin.selected = reply.user;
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
    // the request and answers with its size.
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
        els.aPubMsg.innerHTML = launcherUploadedMarkup(reply?.size, serviceBase());
      } catch (e) {
        setLine(els.aPubMsg, 'bad', e.message);
      }
    },
  };

  const on = (el, fn) => el.addEventListener('click', fn);
  on(els.aFind, () => admin.find());
  on(els.aCoins, async () => {
    await admin.action('aCoins');
    await admin.find();
  });
  on(els.aGive, () => admin.action('aGive'));
  on(els.aFullLocker, () => admin.fullLocker());
  on(els.aBan, () => admin.action('aBan'));
  on(els.aUnban, () => admin.action('aUnban'));
  on(els.aShop, () => admin.action('aShop'));
  on(els.aShopReset, async () => {
    await admin.action('aShopReset');
    await admin.load();
  });
  on(els.aNews, async () => {
    await admin.action('aNews');
    els.aNewsT.value = '';
    els.aNewsB.value = '';
    admin.load();
    account.refresh();
  });
  on(els.aMaintOn, () => admin.action('aMaintOn'));
  on(els.aMaintOff, () => admin.action('aMaintOff'));
  on(els.aPublish, () => admin.publishRelease());
  on(els.aLauncher, () => admin.uploadLauncher());
  on(els.aKeyCreate, () => admin.createKey());
  // The news rows are redrawn by every load; one listener serves their buttons.
  on(els.aNewsList, (ev) => {
    const btn = ev.target.closest('[data-delnews]');
    if (btn && els.aNewsList.contains(btn)) admin.deleteNews(btn.getAttribute('data-delnews'));
  });
  return admin;
}
