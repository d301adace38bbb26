// The player's account: the fragment pickup, the sign-in attempt, the
// service refresh (news, maintenance, status, profile, game servers), the
// profile and its renderer, logout and the in-game name change. The profile is
// this module's: other modules read it and hand a new one to `setProfile`.

import { esc } from './escape.js';
import { formatCount, formatDate } from './format.js';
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

// Retries of the service refresh after a failure that got no answer (the
// service is down or unreachable): 2, 4, 8 and 16 s, then every 30 s until it
// answers again.
export const RETRY_MS = [2000, 4000, 8000, 16000, 30000];

export const NEWS_FAILED_TEXT = 'לא הצלחנו לטעון את החדשות';
export const RETRY_TEXT = 'נסה שוב';

// What the news box shows when its first load failed: why, and a retry button.
export function newsFailedMarkup(reason) {
  return (
    `<article class="failed"><b>${NEWS_FAILED_TEXT}</b><p>${esc(reason)}</p>` +
    `<button type="button" class="btn" data-retry="news">${RETRY_TEXT}</button></article>`
  );
}

// Whether a failed service request is worth retrying by itself: no answer, or
// the service's own trouble (5xx); a refusal (4xx) is not.
export const transient = (err) => !err?.status || err.status >= 500;

// The account controller. `els` holds the elements it draws into:
// loginTop, loginErr, userBox, coinsBox, profileBox, navAdmin, uname, udiscord,
// avatar, coins, pWins, pKills, pItems, inbox, cfDot, cfState, gsDot, gsState,
// news, maint, newName, nameMsg.
// `deps`: service (the service client: call, tokens, base, onUnauthorized),
// launcher (login(), authPoll()), toast(text, bad), renderPlaybar(),
// sleep(ms), now() (monotonic ms), setTimeoutFn, onServiceBack() (run when
// the service answers again after a failure).
export function createAccount(els, deps) {
  const { service, launcher, toast, renderPlaybar, sleep, now } = deps;
  const { tokens, base } = service;
  const setTimeoutFn = deps.setTimeoutFn ?? setTimeout;
  const onServiceBack = deps.onServiceBack ?? (() => {});
  let attemptCounter = 0;
  // Content of the header button while no attempt waits; restored by the
  // newest attempt when it ends.
  let restoreContent = null;
  let retries = 0; // failed refreshes in a row
  let retryTimer = null;
  let serviceDown = false;

  function scheduleRetry() {
    if (retryTimer !== null) return;
    const wait = RETRY_MS[Math.min(retries, RETRY_MS.length - 1)];
    retries++;
    retryTimer = setTimeoutFn(() => {
      retryTimer = null;
      return account.refresh();
    }, wait);
  }

  const account = {
    profile: null,

    signedIn() {
      return account.profile !== null && account.profile !== undefined;
    },

    // The one way to change the profile: keeps it and redraws everything that
    // shows it. `null` signs out (the token stays).
    setProfile(profile) {
      account.profile = profile ?? null;
      account.render();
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
        await launcher.login();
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
          reply = await launcher.authPoll();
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

    // The service refresh. A failure that got no answer schedules another
    // refresh with back-off, so a page opened during a brief outage signs in
    // and shows the news once the service is back, without a reload.
    async refresh() {
      if (!base()) {
        els.cfState.textContent = 'שרת: לא הוגדר';
        return;
      }
      let failed = null;
      try {
        const reply = await service.call('GET', '/api/news');
        els.cfDot.className = 'dot ok';
        els.cfState.textContent = 'שרת: מחובר';
        els.news.innerHTML = newsMarkup(reply.news);
        const m = reply.maintenance;
        const on = m?.on === true;
        els.maint.hidden = !on;
        if (on) els.maint.textContent = `תחזוקה: ${m.msg || 'השרת יחזור בקרוב'}`;
      } catch (e) {
        failed = e;
        els.cfDot.className = 'dot bad';
        els.cfState.textContent = 'שרת: לא זמין';
        // Shown news stay; a box that never loaded says why and offers a retry.
        const shown = els.news.innerHTML;
        if (!shown.trim() || shown.includes('data-retry=')) els.news.innerHTML = newsFailedMarkup(e.message);
      }
      if (tokens.read()) {
        try {
          const reply = await service.call('GET', '/api/me');
          account.profile = reply.profile ?? null;
        } catch (e) {
          account.profile = null;
          if (!failed && transient(e) && tokens.read()) failed = e;
        }
      }
      account.render();
      if (failed && transient(failed)) {
        serviceDown = true;
        scheduleRetry();
      } else if (!failed) {
        retries = 0;
        if (serviceDown) {
          serviceDown = false;
          onServiceBack();
        }
      }
      if (!account.signedIn()) {
        els.gsState.textContent = 'שרת משחקים: התחבר כדי לראות';
        return;
      }
      try {
        const reply = await service.call('GET', '/api/servers');
        const servers = Array.isArray(reply.servers) ? reply.servers : [];
        els.gsDot.className = servers.length ? 'dot ok' : 'dot bad';
        els.gsState.textContent = servers.length
          ? `שרת משחקים: ${servers[0].players} מחוברים`
          : 'שרת משחקים: כבוי';
      } catch {
        // the last known status stays
      }
    },

    // A click on the news box's retry button.
    retryNow() {
      return account.refresh();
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
  service.onUnauthorized(() => account.signOut());
  return account;
}

// The name field's hint, shown until a name is saved or refused.
export const NAME_HINT = 'אותיות באנגלית, מספרים ו-_ בלבד (3–16).';
