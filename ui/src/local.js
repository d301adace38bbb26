// The page's side of the launcher's local API: the local call helper, through
// which every /api/... request of the page goes; the launcher state (the last
// state object the launcher sent) and the busy rule; the requests of the play
// bar, the installation box, the sign-in handoff and the owner's publishing;
// the timers that keep the state fresh and the launcher alive.

import { LAUNCHER_DOWN_TEXT, playerText } from './failures.js';

const JSON_TYPE = { 'content-type': 'application/json' };

// Busy: a download, a verify, a move of the installation or a publish runs.
// The launcher refuses a second one, and the page polls the state while it
// lasts.
export function isBusy(state) {
  const s = state?.progress?.state;
  return s === 'downloading' || s === 'publishing' || s === 'verifying' || s === 'moving';
}

// The free space on the install folder's volume as the settings show it, or
// '' when the launcher does not know it.
export function freeSpaceText(state) {
  const n = Number(state?.installFree);
  if (!Number.isFinite(n) || n < 0) return '';
  return n >= 1e9 ? `${(Math.floor(n / 1e8) / 10).toFixed(1)} GB פנויים` : `${Math.floor(n / 1e6)} MB פנויים`;
}

// The download limit as the settings field shows it: MB/s (1 MB = 1,000,000
// bytes, as every size on the page), 0 for none.
export function limitField(state) {
  const n = Number(state?.limits?.downloadBytesPerSecond) || 0;
  return String(Math.round(n / 100_000) / 10);
}

// The field's text as bytes per second, or null when it is not a number of at
// least 0.
export function parseLimit(text) {
  const t = String(text).trim();
  if (!/^\d+(\.\d+)?$/.test(t)) return null;
  return Math.round(Number(t) * 1_000_000);
}

// A refusal or failure of a local request: the launcher's plain-text message,
// in the player's words. `kind` is the failure kind that the launcher named in
// its X-Error-Kind header, if any; `status` is 0 when the launcher did not
// answer at all.
export class LocalError extends Error {
  constructor(message, { status = 0, kind = '' } = {}) {
    super(message);
    this.name = 'LocalError';
    this.status = status;
    this.kind = kind;
  }
}

// Local call helper. GET without a body, POST with one (an empty object is a
// body too). Gives the parsed reply, or undefined for 204. A refusal fails
// with the launcher's plain-text message (transport detail replaced by its
// Hebrew kind); a launcher that does not answer fails with
// LAUNCHER_DOWN_TEXT.
export function createLocalCall(fetchFn) {
  return async function call(path, body) {
    const init = { method: body === undefined ? 'GET' : 'POST', headers: JSON_TYPE };
    if (body !== undefined) init.body = JSON.stringify(body);
    let res;
    try {
      res = await fetchFn(path, init);
    } catch {
      throw new LocalError(LAUNCHER_DOWN_TEXT);
    }
    if (!res.ok) {
      const text = (await res.text()).replace(/\n$/, '');
      const kind = res.headers?.get?.('x-error-kind') ?? '';
      throw new LocalError(playerText(text, kind), { status: res.status, kind });
    }
    if (res.status === 204) return undefined;
    return res.json();
  };
}

// The launcher's note after a publish that posted a release.
export const PUBLISHED_NOTE = 'הגרסה פורסמה';

// The launcher state and every request to the launcher. `onChange` runs the
// play-bar renderer; `token()` gives the stored sign-in token, which playing
// and publishing carry.
export function createLauncher({ call, onChange, token = () => '' }) {
  const launcher = {
    state: null,
    // The last task that this page started was a verify: its "done" reports the files found damaged.
    verified: false,
    // This page has seen a download running: its "done" may say that the download has finished.
    followed: false,
    // The launcher has stopped answering (a request or a ping got no reply at all).
    down: false,

    // A reply came, or none came at all: the page says when the launcher stops answering, and
    // shows its state again once it answers.
    reached(ok) {
      if (ok === !launcher.down) return;
      launcher.down = !ok;
      onChange();
      if (ok) launcher.loadState();
    },

    // GET /api/state; a failure leaves the state as it was. When the state shows that a publish has
    // just posted a new release, a check follows, so the play bar offers the release just published.
    async loadState() {
      const was = launcher.state?.progress?.state;
      try {
        launcher.state = await call('/api/state');
      } catch (e) {
        if (e?.status === 0) launcher.reached(false);
        return;
      }
      if (launcher.state?.progress?.state === 'downloading') launcher.followed = true;
      if (launcher.down) launcher.reached(true);
      onChange();
      const p = launcher.state?.progress;
      if (was === 'publishing' && p?.state === 'done' && p.note === PUBLISHED_NOTE) await launcher.check();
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
    // poll follows the download. Gives the refusal (a running game), or null.
    async update() {
      launcher.verified = false;
      try {
        launcher.state = await call('/api/update', {});
      } catch (e) {
        return e;
      }
      if (launcher.state?.progress?.state === 'downloading') launcher.followed = true;
      onChange();
      return null;
    },

    // POST /api/verify; the reply says "verifying" and the poll follows it.
    async verify() {
      try {
        launcher.state = await call('/api/verify', {});
      } catch {
        return;
      }
      launcher.verified = launcher.state?.progress?.state === 'verifying';
      onChange();
    },

    // POST /api/pause; the reply says "paused" once the transfers have stopped.
    async pause() {
      try {
        launcher.state = await call('/api/pause', {});
      } catch {
        return;
      }
      onChange();
    },

    // The folder dialog for the install folder: the chosen folder, or '' when
    // the dialog was cancelled.
    async pickInstallFolder() {
      const reply = await call('/api/pick-install-folder', {});
      return reply?.path ?? '';
    },

    // POST /api/install-folder: the game moves into "<path>/TAVU Game" (the
    // reply says "moving" and the poll follows it); fails with the launcher's
    // text when the folder is refused.
    async moveInstallFolder(path) {
      launcher.state = await call('/api/install-folder', { path });
      onChange();
    },

    // POST /api/limits; fails with the launcher's message.
    async setLimit(bytesPerSecond) {
      launcher.state = await call('/api/limits', { downloadBytesPerSecond: bytesPerSecond });
      onChange();
    },

    // POST /api/play with the sign-in token; fails with the launcher's text.
    play() {
      return call('/api/play', { token: token() });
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
      launcher.verified = false;
      launcher.state = await call('/api/uninstall', {});
      onChange();
    },

    busy() {
      return isBusy(launcher.state);
    },

    // The sign-in handoff: /api/login opens the service's sign-in in the
    // default browser; /api/auth-poll hands over its answer once.
    login() {
      return call('/api/login', {});
    },

    authPoll() {
      return call('/api/auth-poll', {});
    },

    // A native picker: kind "folder" or "file". Gives the chosen path, or the
    // empty text when the dialog was cancelled.
    async pick(kind) {
      const reply = await call('/api/pick', { kind });
      return reply?.path ?? '';
    },

    // POST /api/publish: the reply (now "publishing") becomes the launcher
    // state and the play bar follows the upload.
    async publish(dir) {
      launcher.state = await call('/api/publish', { dir, token: token() });
      onChange();
    },

    // POST /api/rollback: the launcher publishes an older release's files again as a new, signed
    // release; gives its reply ({ ok, version }).
    rollback(id) {
      return call('/api/rollback', { id: String(id), token: token() });
    },

    // POST /api/publish-launcher: the launcher uploads the zip within the
    // request; gives its reply ({ ok, size }).
    publishLauncher(file) {
      return call('/api/publish-launcher', { file, token: token() });
    },

    // The owner's release signing key: { present, publicKey, required,
    // matches }, and making one, which gives { publicKey }. The private key
    // never leaves the launcher.
    signingKey() {
      return call('/api/signing-key', {});
    },
    createSigningKey() {
      return call('/api/signing-key/create', {});
    },
  };
  return launcher;
}

// The liveness ping: sent directly, not through the call helper. The launcher
// ends itself when the pings stop. Gives whether the launcher answered within
// PING_LIMIT_MS.
export function ping(fetchFn) {
  const init = { method: 'POST', headers: JSON_TYPE };
  if (typeof AbortSignal !== 'undefined' && AbortSignal.timeout) init.signal = AbortSignal.timeout(PING_LIMIT_MS);
  return Promise.resolve()
    .then(() => fetchFn('/__alive', init))
    .then(() => true, () => false);
}

export const STATE_POLL_MS = 400;
export const PING_MS = 4000;
// A ping without an answer for this long counts as a launcher that does not answer.
export const PING_LIMIT_MS = 5000;
export const CHECK_MS = 300_000;

// The three timers of the local client; they run for the page's whole life.
export function startLocalTimers({ launcher, fetchFn, setIntervalFn = setInterval }) {
  // While a started game runs, the state is asked every fifth tick, to see it end.
  let ticks = 0;
  setIntervalFn(() => {
    ticks++;
    const gameRunning = launcher.state?.game?.running === true;
    if (launcher.busy() || launcher.down || (gameRunning && ticks % 5 === 0)) launcher.loadState();
  }, STATE_POLL_MS);
  setIntervalFn(async () => launcher.reached(await ping(fetchFn)), PING_MS);
  setIntervalFn(() => launcher.check(), CHECK_MS);
}

// "הסר התקנה" asks twice: the first click marks the button (data-sure, no time
// limit, kept across page switches), the second sends the request. A refused
// request leaves the mark so the next click tries again.
export const UNINSTALL_TEXT = 'הסר התקנה';
export const UNINSTALL_CONFIRM = 'לחץ שוב לאישור';

// Why an uninstall was refused, in the player's words: the launcher's own
// Hebrew text (a running game), or "busy" while a download runs.
export const UNINSTALL_BUSY = 'אי אפשר להסיר בזמן הורדה';

export async function uninstallClick(btn, { launcher, afterUninstall, onRefused = () => {} }) {
  if (!btn.hasAttribute('data-sure')) {
    btn.setAttribute('data-sure', '1');
    btn.textContent = UNINSTALL_CONFIRM;
    return;
  }
  try {
    await launcher.uninstall();
  } catch (e) {
    onRefused(e?.message === 'busy' ? UNINSTALL_BUSY : e?.message ?? '');
    return;
  }
  btn.removeAttribute('data-sure');
  btn.textContent = UNINSTALL_TEXT;
  afterUninstall();
}
