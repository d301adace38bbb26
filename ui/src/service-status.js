// The service status on the page: the news box, the maintenance notice, the
// service and game-server dots in the sidebar, and the service refresh that
// fills them. A refresh that gets no answer is tried again with back-off, and
// when the service answers again after an outage the page is told once
// ("service is back"). The profile is the account's: the refresh asks the
// account to load it between the news and the game servers.

import { esc } from './escape.js';
import { formatDate } from './format.js';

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

// The service refresh runs this often while a profile is held.
export const REFRESH_MS = 30_000;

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

// The service status controller. `els` holds the elements it draws into:
// cfDot, cfState, gsDot, gsState, news, maint.
// `deps`: service (the service client: call, base), account (loadProfile(),
// which loads the profile and gives the failure that left a stored token
// without one, or null; signedIn()), setTimeoutFn, onServiceBack() (run when
// the service answers again after a failure).
export function createServiceStatus(els, deps) {
  const { service, account } = deps;
  const setTimeoutFn = deps.setTimeoutFn ?? setTimeout;
  const onServiceBack = deps.onServiceBack ?? (() => {});
  let retries = 0; // failed refreshes in a row
  let retryTimer = null;
  let serviceDown = false;

  function scheduleRetry() {
    if (retryTimer !== null) return;
    const wait = RETRY_MS[Math.min(retries, RETRY_MS.length - 1)];
    retries++;
    retryTimer = setTimeoutFn(() => {
      retryTimer = null;
      return status.refresh();
    }, wait);
  }

  // The news box, the maintenance notice and the service dot. Gives the
  // failure, or null.
  async function loadNews() {
    try {
      const reply = await service.call('GET', '/api/news');
      els.cfDot.className = 'dot ok';
      els.cfState.textContent = 'שרת: מחובר';
      els.news.innerHTML = newsMarkup(reply.news);
      const m = reply.maintenance;
      const on = m?.on === true;
      els.maint.hidden = !on;
      if (on) els.maint.textContent = `תחזוקה: ${m.msg || 'השרת יחזור בקרוב'}`;
      return null;
    } catch (e) {
      els.cfDot.className = 'dot bad';
      els.cfState.textContent = 'שרת: לא זמין';
      // Shown news stay; a box that never loaded says why and offers a retry.
      const shown = els.news.innerHTML;
      if (!shown.trim() || shown.includes('data-retry=')) els.news.innerHTML = newsFailedMarkup(e.message);
      return e;
    }
  }

  // The game-server dot: only a signed-in player may ask for the servers.
  async function loadServers() {
    if (!account.signedIn()) {
      els.gsState.textContent = 'שרת משחקים: התחבר כדי לראות';
      return;
    }
    try {
      const reply = await service.call('GET', '/api/servers');
      const servers = Array.isArray(reply.servers) ? reply.servers : [];
      els.gsDot.className = servers.length ? 'dot ok' : 'dot bad';
      els.gsState.textContent = servers.length ? `שרת משחקים: ${servers[0].players} מחוברים` : 'שרת משחקים: כבוי';
    } catch {
      // the last known status stays
    }
  }

  const status = {
    // The service refresh: news and maintenance, the profile, the game
    // servers. A failure that got no answer schedules another refresh with
    // back-off, so a page opened during a brief outage signs in and shows the
    // news once the service is back, without a reload.
    async refresh() {
      if (!service.base()) {
        els.cfState.textContent = 'שרת: לא הוגדר';
        return;
      }
      let failed = await loadNews();
      const profileFailure = await account.loadProfile();
      if (!failed && profileFailure && transient(profileFailure)) failed = profileFailure;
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
      await loadServers();
    },

    // A click on the news box's retry button.
    retryNow() {
      return status.refresh();
    },
  };
  return status;
}
