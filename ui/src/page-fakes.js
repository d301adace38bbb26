// Test support for the account and service-status tests (not part of the
// page bundle): storage, elements, a game service and the service client
// over plain objects.

import { createServiceCall } from './service.js';

export function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => data.set(k, String(v)),
    removeItem: (k) => data.delete(k),
  };
}

export function reply(status, body) {
  const text = typeof body === 'string' ? body : JSON.stringify(body ?? {});
  return { ok: status >= 200 && status < 300, status, text: async () => text, json: async () => JSON.parse(text) };
}

// Elements made on first use: plain objects with the properties the page's
// modules set.
export function fakeElements() {
  return new Proxy({}, {
    get(target, name) {
      if (!(name in target)) {
        target[name] = { hidden: false, textContent: '', innerHTML: '', className: '', disabled: false, value: '', src: '' };
      }
      return target[name];
    },
  });
}

export const tick = () => new Promise((r) => setImmediate(r));

export const SERVICE_BASE = 'https://svc.test';

// A fake game service: routes "METHOD /path" to [status, body] or a function.
export function fakeService(routes) {
  const calls = [];
  const fetchFn = async (url, init) => {
    const path = url.replace(SERVICE_BASE, '');
    calls.push({ method: init.method, path, headers: init.headers, body: init.body });
    const route = routes[`${init.method} ${path}`];
    if (!route) return reply(404, { error: 'no route' });
    const [status, body] = typeof route === 'function' ? route(init) : route;
    return reply(status, body);
  };
  return { fetchFn, calls };
}

// The service client the page builds in main.js, over a fake fetch.
export function serviceClient(fetchFn, tokens, base) {
  let unauthorized = () => {};
  return {
    tokens,
    base,
    call: createServiceCall({ fetchFn, base, tokens, onUnauthorized: () => unauthorized() }),
    onUnauthorized(fn) {
      unauthorized = fn;
    },
  };
}

export const PROFILE = {
  name: 'Dana_7', discord: 'dana#1', avatar: '', coins: 12345, wins: 3, kills: 41,
  owned: ['skin.oxu', 'pick.default'], inbox: [], admin: false,
};
