// The page's side of the launcher's local API: the local call helper, the
// launcher state (the last state object the launcher sent), the timers that
// keep it fresh and the launcher alive, and the installation box's buttons.

import { isBusy } from './playbar.js';

const JSON_TYPE = { 'content-type': 'application/json' };

// Local call helper. GET without a body, POST with one (an empty object is a
// body too). Gives the parsed reply, or undefined for 204. A refusal fails
// with the launcher's plain-text message; an unreachable launcher fails with
// the browser's own network error.
export function createLocalCall(fetchFn) {
  return async function call(path, body) {
    const init = { method: body === undefined ? 'GET' : 'POST', headers: JSON_TYPE };
    if (body !== undefined) init.body = JSON.stringify(body);
    const res = await fetchFn(path, init);
    if (!res.ok) {
      const text = await res.text();
      throw new Error(text.replace(/\n$/, ''));
    }
    if (res.status === 204) return undefined;
    return res.json();
  };
}

// The launcher state and the requests that replace it. `onChange` runs the
// play-bar renderer.
export function createLauncher({ call, onChange }) {
  const launcher = {
    state: null,

    keep(reply) {
      launcher.state = reply;
    },

    // GET /api/state; a failure leaves everything as it was.
    async loadState() {
      try {
        launcher.state = await call('/api/state');
      } catch {
        return;
      }
      onChange();
    },

    // POST /api/check; answered once the launcher's check has finished. On a
    // failure the old state is shown again.
    async check() {
      try {
        launcher.state = await call('/api/check', {});
      } catch {
        // keep the old launcher state
      }
      onChange();
    },

    // POST /api/update; the reply already says "downloading", so the 400 ms
    // poll follows the download. Failures show nothing.
    async update() {
      try {
        launcher.state = await call('/api/update', {});
      } catch {
        return;
      }
      onChange();
    },

    play(token) {
      return call('/api/play', { token });
    },

    async openFolder() {
      try {
        await call('/api/open-folder', {});
      } catch {
        // nothing is shown
      }
    },

    // POST /api/uninstall; fails with the launcher's message ("busy" while a
    // download runs).
    async uninstall() {
      launcher.state = await call('/api/uninstall', {});
      onChange();
    },

    busy() {
      return isBusy(launcher.state);
    },
  };
  return launcher;
}

// The liveness ping: sent directly, not through the call helper; its reply and
// failures are ignored. The launcher ends itself when the pings stop.
export function ping(fetchFn) {
  fetchFn('/__alive', { method: 'POST', headers: JSON_TYPE }).catch(() => {});
}

export const STATE_POLL_MS = 400;
export const PING_MS = 4000;
export const CHECK_MS = 300_000;

// The three timers of the local client; they run for the page's whole life.
export function startLocalTimers({ launcher, fetchFn, setIntervalFn = setInterval }) {
  setIntervalFn(() => {
    if (launcher.busy()) launcher.loadState();
  }, STATE_POLL_MS);
  setIntervalFn(() => ping(fetchFn), PING_MS);
  setIntervalFn(() => launcher.check(), CHECK_MS);
}

// "הסר התקנה" asks twice: the first click marks the button (data-sure, no time
// limit, kept across page switches), the second sends the request. A refused
// request leaves the mark so the next click tries again.
export const UNINSTALL_TEXT = 'הסר התקנה';
export const UNINSTALL_CONFIRM = 'לחץ שוב לאישור';

export async function uninstallClick(btn, { launcher, afterUninstall }) {
  if (!btn.hasAttribute('data-sure')) {
    btn.setAttribute('data-sure', '1');
    btn.textContent = UNINSTALL_CONFIRM;
    return;
  }
  try {
    await launcher.uninstall();
  } catch {
    return;
  }
  btn.removeAttribute('data-sure');
  btn.textContent = UNINSTALL_TEXT;
  afterUninstall();
}
