// The page's client of the game service: the stored sign-in token and the
// service call helper, through which every request of the page to the service
// goes (account, shop and admin console alike).

import { requestFailureText } from './failures.js';

export const TOKEN_KEY = 'vlx_token';

// A service request that has had no answer for this long fails as a time-out.
export const SERVICE_TIMEOUT_MS = 20_000;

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

// The service base address: the launcher's settings.worker without trailing
// slashes; empty while there is no launcher state.
export function serviceBase(launcherState) {
  const worker = launcherState?.settings?.worker;
  return typeof worker === 'string' ? worker.replace(/\/+$/, '') : '';
}

// A failed service request. `status` is the reply's status, or 0 when no reply
// came (`kind` then says why: "unreachable" or "timeout").
export class ServiceError extends Error {
  constructor(message, { status = 0, kind = '' } = {}) {
    super(message);
    this.name = 'ServiceError';
    this.status = status;
    this.kind = kind;
  }
}

// Service call helper (method, path, body). Gives the reply's JSON object (an
// empty object when the body is not JSON). A refusal fails with the reply's
// `error`, or "שגיאה {status}"; a request that gets no reply fails with the
// Hebrew text of its kind. A 401 while a token is stored runs `onUnauthorized`
// first.
export function createServiceCall({ fetchFn, base, tokens, onUnauthorized, timeoutMs = SERVICE_TIMEOUT_MS }) {
  return async function service(method, path, body) {
    const headers = { 'content-type': 'application/json' };
    const token = tokens.read();
    if (token) headers.authorization = `Bearer ${token}`;
    const init = { method, headers };
    if (body !== undefined) init.body = JSON.stringify(body);
    if (timeoutMs && typeof AbortSignal !== 'undefined' && AbortSignal.timeout) {
      init.signal = AbortSignal.timeout(timeoutMs);
    }
    let res;
    let text;
    try {
      res = await fetchFn(base() + path, init);
      text = await res.text();
    } catch (e) {
      const timedOut = e?.name === 'TimeoutError' || e?.name === 'AbortError';
      throw new ServiceError(requestFailureText(e), { kind: timedOut ? 'timeout' : 'unreachable' });
    }
    let data;
    try {
      data = JSON.parse(text);
    } catch {
      data = {};
    }
    if (data === null || typeof data !== 'object') data = {};
    if (res.status === 401 && tokens.read()) onUnauthorized();
    if (!res.ok) {
      const msg = data.error;
      throw new ServiceError(msg !== undefined && msg !== null && msg !== '' ? String(msg) : `שגיאה ${res.status}`, {
        status: res.status,
      });
    }
    return data;
  };
}

// The service client: the token store and the call helper over it. The
// account registers what a 401 does (`onUnauthorized`), since it owns the
// profile that such a reply ends.
export function createServiceClient({ fetchFn, getStorage, base }) {
  const tokens = createTokenStore(getStorage);
  let unauthorized = () => {};
  const call = createServiceCall({ fetchFn, base, tokens, onUnauthorized: () => unauthorized() });
  return {
    tokens,
    call,
    base,
    onUnauthorized(fn) {
      unauthorized = fn;
    },
  };
}
