// The player's account: the fragment pickup, the sign-in attempt, the
// profile (loaded through /api/me) and its renderer, logout and the in-game
// name change. The profile is this module's: other modules read it and hand a
// new one to `setProfile`. News, maintenance and the service dots belong to
// the service status (service-status.js).

import { esc } from './escape.js';
import { formatCount } from './format.js';
import { findItem } from './catalog.js';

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
const WAITING_TEXT = 'ממשיכים בדפדפן…';

// The sign-in address that a launcher without a browser gives back from
// /api/login for the player to open, when it is a web address.
export function signInAddress(reply) {
  const address = reply?.address;
  return typeof address === 'string' && /^https?:\/\//.test(address) ? address : '';
}

// The account controller. `els` holds the elements it draws into:
// loginTop, loginErr, loginAt, loginLink, userBox, coinsBox, profileBox,
// navAdmin, uname, udiscord, avatar, coins, pWins, pKills, pItems, inbox, newName, nameMsg.
// `deps`: service (the service client: call, tokens, base, onUnauthorized),
// launcher (login(), authPoll()), toast(text, bad), renderPlaybar(),
// refreshService() (the whole service refresh, run once a sign-in has brought
// a token), sleep(ms), now() (monotonic ms).
export function createAccount(els, deps) {
  const { service, launcher, toast, renderPlaybar, refreshService, sleep, now } = deps;
  const { tokens, base } = service;
  let attemptCounter = 0;
  // Content of the header button while no attempt waits; restored by the
  // newest attempt when it ends.
  let restoreContent = null;

  const account = {
    profile: null,
    // The service did not answer the last profile load: the profile held stays, marked offline.
    offline: false,

    signedIn() {
      return account.profile !== null && account.profile !== undefined;
    },

    // The one way to change the profile: keeps it and redraws everything that
    // shows it. `null` signs out (the token stays).
    setProfile(profile) {
      const before = account.profile;
      account.profile = profile ?? null;
      account.render();
      announceGifts(before, account.profile);
    },

    signOut() {
      tokens.write('');
      account.setProfile(null);
    },

    showLoginError(code) {
      els.loginErr.textContent = loginErrorText(code);
      els.loginErr.hidden = false;
    },

    // Drives the launcher's sign-in handoff: the launcher opens the service's
    // Discord sign-in in the default browser (a launcher without one gives its
    // address, shown for the player to open) and holds its answer for
    // /api/auth-poll. Each attempt polls once a second for up to ten minutes,
    // until a newer attempt starts or an answer arrives.
    async signIn() {
      if (!base()) {
        toast('חסרה כתובת שרת בהגדרות', true);
        return;
      }
      const btn = els.loginTop;
      const content = btn.innerHTML;
      let started;
      try {
        started = await launcher.login();
      } catch (e) {
        toast(e.message, true);
        return;
      }
      els.loginErr.hidden = true;
      // A launcher without a browser opens nothing: it gives the address to open by hand.
      const address = signInAddress(started);
      els.loginLink.href = address;
      els.loginLink.textContent = address;
      els.loginAt.hidden = !address;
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
          reply = await launcher.authPoll();
        } catch {
          continue;
        }
        if (reply?.token) {
          answered = true;
          tokens.write(reply.token);
          await refreshService();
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
      els.loginAt.hidden = true;
    },

    // Loads the profile of the stored token through /api/me; without a token,
    // or when the request fails, the page is signed out (a 401 has removed the
    // token as well). Gives the failure that left a stored token without a
    // profile, or null.
    async refresh() {
      if (!tokens.read()) {
        account.setProfile(null);
        return null;
      }
      try {
        const reply = await service.call('GET', '/api/me');
        account.offline = false;
        account.setProfile(reply.profile);
        return null;
      } catch (e) {
        // No answer, or the service's own trouble: the player is still signed in, only offline.
        if (tokens.read() && account.signedIn() && (!e?.status || e.status >= 500)) {
          account.offline = true;
          account.render();
          return e;
        }
        account.offline = false;
        account.setProfile(null);
        return tokens.read() ? e : null;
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
      els.udiscord.textContent = account.offline ? OFFLINE_TEXT : p.discord ? `Discord · ${p.discord}` : '';
      els.userBox.classList?.toggle('offline', account.offline);
      els.avatar.src = p.avatar || BLANK_AVATAR;
      els.coins.textContent = formatCount(p.coins);
      els.pWins.textContent = formatCount(p.wins ?? 0);
      els.pKills.textContent = formatCount(p.kills ?? 0);
      els.pItems.textContent = formatCount(Array.isArray(p.owned) ? p.owned.length : 0);
      els.inbox.innerHTML = giftsMarkup(p.inbox);
    },

    async logout() {
      try {
        await service.call('POST', '/api/logout', {});
      } catch {
        // signed out all the same
      }
      account.signOut();
    },

    // The settings page's name field, filled from the profile when the page
    // opens; a message left from an earlier attempt goes with it.
    fillName() {
      els.newName.value = account.profile?.name ?? '';
      els.nameMsg.className = 'msg';
      els.nameMsg.textContent = NAME_HINT;
    },

    async saveName() {
      if (!account.signedIn()) {
        els.nameMsg.className = 'msg bad';
        els.nameMsg.textContent = 'צריך להתחבר כדי לשמור שם';
        return;
      }
      const name = els.newName.value.trim();
      if (!validName(name)) {
        els.nameMsg.className = 'msg bad';
        els.nameMsg.textContent = 'אנגלית, מספרים ו-_ בלבד (3–16)';
        return;
      }
      try {
        const reply = await service.call('POST', '/api/name', { name });
        account.setProfile(reply.profile);
        els.nameMsg.className = 'msg good';
        els.nameMsg.textContent = 'השם עודכן';
      } catch (e) {
        els.nameMsg.className = 'msg bad';
        els.nameMsg.textContent = e.message;
      }
    },
  };
  // A gift that arrived since the profile before (the same player's): the toast says so once.
  function announceGifts(before, after) {
    if (!before || !after || before.id !== after.id) return;
    const was = Array.isArray(before.inbox) ? before.inbox.length : 0;
    const inbox = Array.isArray(after.inbox) ? after.inbox : [];
    if (inbox.length <= was) return;
    const g = inbox[0];
    const item = findItem(g?.item);
    toast(inbox.length - was === 1
      ? `קיבלת מתנה: ${item ? item.name : g?.item ?? ''} מאת ${g?.from ?? ''}`
      : `קיבלת ${inbox.length - was} מתנות חדשות`);
  }

  service.onUnauthorized(() => account.signOut());
  return account;
}

// The profile line of a player whose service does not answer.
export const OFFLINE_TEXT = 'אין חיבור לשרת · לא מקוון';

// The name field's hint, shown until a name is saved or refused.
export const NAME_HINT = 'אותיות באנגלית, מספרים ו-_ בלבד (3–16).';
