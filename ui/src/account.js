// The page's side of the game service and of the player's account: the stored
// sign-in token, the fragment pickup, the service call helper, the sign-in
// attempt, the service refresh (news, maintenance, status, profile, game
// servers), the account renderer, logout and the in-game name change.

import { esc } from './escape.js';
import { formatCount, formatDate } from './format.js';
import { findItem } from './catalog.js';

export const TOKEN_KEY = 'vlx_token';

// Token store over the browser's local storage. `getStorage` gives the storage
// object (reaching it can itself fail when storage is blocked); every failure
// is ignored and reads as "no token".
export function createTokenStore(getStorage) {
  return {
    read() {
      try {
        return getStorage().getItem(TOKEN_KEY) || '';
      } catch {
        return '';
      }
    },
    write(text) {
      try {
        if (text) getStorage().setItem(TOKEN_KEY, text);
        else getStorage().removeItem(TOKEN_KEY);
      } catch {
        // storage unavailable
      }
    },
  };
}

// Takes a token or an error out of the address fragment that the sign-in
// finishing flow may leave, stores the token, and takes the fragment (and any
// path other than "/") out of the address without loading. Gives the error
// code, or the empty text.
export function pickupFragment({ location, history, tokens }) {
  const href = String(location.href);
  const hashAt = href.indexOf('#');
  const params = new URLSearchParams(hashAt < 0 ? '' : href.slice(hashAt + 1));
  const token = params.get('token') || '';
  if (token) tokens.write(token);
  if (hashAt >= 0 || location.pathname !== '/') history.replaceState(null, '', '/');
  return params.get('error') || '';
}

export function loginErrorText(code) {
  return code === 'banned' ? 'החשבון חסום.' : 'ההתחברות עם Discord לא הצליחה. נסה שוב.';
}

// In-game names: 3 to 16 ASCII letters, digits and underscores.
export function validName(name) {
  return /^[A-Za-z0-9_]{3,16}$/.test(name);
}

// The service base address: the launcher's settings.worker without trailing
// slashes; empty while there is no launcher state.
export function serviceBase(launcherState) {
  const worker = launcherState?.settings?.worker;
  return typeof worker === 'string' ? worker.replace(/\/+$/, '') : '';
}

// Service call helper (method, path, body). Gives the reply's JSON object (an
// empty object when the body is not JSON). A refusal fails with the reply's
// `error`, or "שגיאה {status}"; an unreachable service with the browser's
// network error. A 401 while a token is stored runs `onUnauthorized` first.
export function createServiceCall({ fetchFn, base, tokens, onUnauthorized }) {
  return async function service(method, path, body) {
    const headers = { 'content-type': 'application/json' };
    const token = tokens.read();
    if (token) headers.authorization = `Bearer ${token}`;
    const init = { method, headers };
    if (body !== undefined) init.body = JSON.stringify(body);
    const res = await fetchFn(base() + path, init);
    let data;
    try {
      data = JSON.parse(await res.text());
    } catch {
      data = {};
    }
    if (data === null || typeof data !== 'object') data = {};
    if (res.status === 401 && tokens.read()) onUnauthorized();
    if (!res.ok) {
      const msg = data.error;
      throw new Error(msg !== undefined && msg !== null && msg !== '' ? String(msg) : `שגיאה ${res.status}`);
    }
    return data;
  };
}

const WELCOME =
  '<article><b>ברוכים הבאים!</b><p>חנות חדשה כל יום, קבוצות עם חברים ושרת אונליין עד 50 שחקנים.</p></article>';

// The news list's markup, newest first as the service sends it.
export function newsMarkup(news) {
  if (!Array.isArray(news) || news.length === 0) return WELCOME;
  return news
    .map(
      (n) =>
        `<article><span class="when">${esc(formatDate(n.created))}</span>` +
        `<b>${esc(n.title)}</b><p>${esc(n.body)}</p></article>`,
    )
    .join('');
}

// The gift list's markup: one news-style card per received gift.
export function giftsMarkup(inbox) {
  if (!Array.isArray(inbox)) return '';
  return inbox
    .map((g) => {
      const item = findItem(g.item);
      const note = g.msg ? ` · "${esc(g.msg)}"` : '';
      return (
        `<div class="news"><article><span class="when">מתנה</span>` +
        `<b>${esc(item ? item.name : g.item)}</b><p>מאת ${esc(g.from)}${note}</p></article></div>`
      );
    })
    .join('');
}

const BLANK_AVATAR =
  "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'%3E" +
  "%3Crect width='10' height='10' fill='%235865f2'/%3E%3C/svg%3E";

export const SIGNIN_LIMIT_MS = 600_000;
export const SIGNIN_POLL_MS = 1000;
export const REFRESH_MS = 30_000;
const WAITING_TEXT = 'ממשיכים בדפדפן…';

// The account controller. `els` holds the elements it draws into:
// loginTop, loginErr, userBox, coinsBox, profileBox, navAdmin, uname, udiscord,
// avatar, coins, pWins, pKills, pItems, inbox, cfDot, cfState, gsDot, gsState,
// news, maint, newName, nameMsg.
// `deps`: fetchFn, localCall, tokens, base (gives the service base address),
// toast(text, bad), renderPlaybar(), sleep(ms), now() (monotonic ms).
export function createAccount(els, deps) {
  const { localCall, tokens, base, toast, renderPlaybar, sleep, now } = deps;
  let attemptCounter = 0;
  // Content of the header button while no attempt waits; restored by the
  // newest attempt when it ends.
  let restoreContent = null;

  const account = {
    profile: null,

    signedIn() {
      return account.profile !== null && account.profile !== undefined;
    },

    signOut() {
      tokens.write('');
      account.profile = null;
      account.render();
    },

    service: createServiceCall({
      fetchFn: deps.fetchFn,
      base,
      tokens,
      onUnauthorized: () => account.signOut(),
    }),

    showLoginError(code) {
      els.loginErr.textContent = loginErrorText(code);
      els.loginErr.hidden = false;
    },

    // Drives the launcher's sign-in handoff: the launcher opens the service's
    // Discord sign-in in the default browser and holds its answer for
    // /api/auth-poll. Each attempt polls once a second for up to ten minutes,
    // until a newer attempt starts or an answer arrives.
    async signIn() {
      if (!base()) {
        toast('חסרה כתובת שרת בהגדרות', true);
        return;
      }
      const btn = els.loginTop;
      const content = btn.innerHTML;
      try {
        await localCall('/api/login', {});
      } catch (e) {
        toast(e.message, true);
        return;
      }
      els.loginErr.hidden = true;
      if (restoreContent === null) restoreContent = content;
      btn.disabled = true;
      btn.innerHTML = WAITING_TEXT;
      const mine = ++attemptCounter;
      const start = now();
      let answered = false;
      while (mine === attemptCounter && now() - start <= SIGNIN_LIMIT_MS) {
        await sleep(SIGNIN_POLL_MS);
        let reply;
        try {
          reply = await localCall('/api/auth-poll', {});
        } catch {
          continue;
        }
        if (reply?.token) {
          answered = true;
          tokens.write(reply.token);
          await account.refresh();
          toast('התחברת!');
          break;
        }
        if (reply?.error) {
          answered = true;
          account.showLoginError(reply.error);
          break;
        }
      }
      if (mine !== attemptCounter) {
        // A newer attempt owns the button and restores it when it ends. But when this older attempt
        // took the answer with a poll that was under way as the newer one began, the launcher has
        // handed it out and the newer attempt would wait ten minutes for nothing: the answer ends
        // it too, at its next pass, and this attempt gives the button back.
        if (!answered) return;
        attemptCounter++;
      }
      btn.disabled = false;
      btn.innerHTML = restoreContent;
      restoreContent = null;
    },

    async refresh() {
      if (!base()) {
        els.cfState.textContent = 'שרת: לא הוגדר';
        return;
      }
      try {
        const reply = await account.service('GET', '/api/news');
        els.cfDot.className = 'dot ok';
        els.cfState.textContent = 'שרת: מחובר';
        els.news.innerHTML = newsMarkup(reply.news);
        const m = reply.maintenance;
        const on = m?.on === true;
        els.maint.hidden = !on;
        if (on) els.maint.textContent = `תחזוקה: ${m.msg || 'השרת יחזור בקרוב'}`;
      } catch {
        els.cfDot.className = 'dot bad';
        els.cfState.textContent = 'שרת: לא זמין';
      }
      if (tokens.read()) {
        try {
          const reply = await account.service('GET', '/api/me');
          account.profile = reply.profile ?? null;
        } catch {
          account.profile = null;
        }
      }
      account.render();
      if (!account.signedIn()) {
        els.gsState.textContent = 'שרת משחקים: התחבר כדי לראות';
        return;
      }
      try {
        const reply = await account.service('GET', '/api/servers');
        const servers = Array.isArray(reply.servers) ? reply.servers : [];
        els.gsDot.className = servers.length ? 'dot ok' : 'dot bad';
        els.gsState.textContent = servers.length
          ? `שרת משחקים: ${servers[0].players} מחוברים`
          : 'שרת משחקים: כבוי';
      } catch {
        // the last known status stays
      }
    },

    render() {
      const p = account.profile;
      const signedIn = account.signedIn();
      els.userBox.hidden = !signedIn;
      els.coinsBox.hidden = !signedIn;
      els.profileBox.hidden = !signedIn;
      els.loginTop.hidden = signedIn;
      els.navAdmin.hidden = !(signedIn && p.admin === true);
      renderPlaybar();
      if (!signedIn) return;
      els.uname.textContent = p.name ?? '';
      els.udiscord.textContent = p.discord ? `Discord · ${p.discord}` : '';
      els.avatar.src = p.avatar || BLANK_AVATAR;
      els.coins.textContent = formatCount(p.coins);
      els.pWins.textContent = String(p.wins ?? 0);
      els.pKills.textContent = String(p.kills ?? 0);
      els.pItems.textContent = String(Array.isArray(p.owned) ? p.owned.length : 0);
      els.inbox.innerHTML = giftsMarkup(p.inbox);
    },

    async logout() {
      try {
        await account.service('POST', '/api/logout', {});
      } catch {
        // signed out all the same
      }
      account.signOut();
    },

    async saveName() {
      const name = els.newName.value.trim();
      if (!validName(name)) {
        els.nameMsg.className = 'msg bad';
        els.nameMsg.textContent = 'אנגלית, מספרים ו-_ בלבד (3–16)';
        return;
      }
      try {
        const reply = await account.service('POST', '/api/name', { name });
        account.profile = reply.profile ?? null;
        account.render();
        els.nameMsg.className = 'msg good';
        els.nameMsg.textContent = 'השם עודכן';
      } catch (e) {
        els.nameMsg.className = 'msg bad';
        els.nameMsg.textContent = e.message;
      }
    },
  };
  return account;
}
