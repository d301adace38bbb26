// Shared harness of the browser end-to-end tests: the reference game service behind a small tap on
// 127.0.0.1:8787 (the address built into the launcher), launchers with fresh data folders, Debian's
// Chromium through playwright-core, and fake `xdg-open` and `zenity` programs first on PATH.
//
// The service itself listens on a free loopback port; the tap on 8787 passes every request through
// to it unchanged. The tap records what passed (method, path, status, bytes), so tests can count
// blob downloads and uploads; it can hold blob replies part-way at a chosen byte count, and keep a
// chosen request back, so the page's download and publish progress can be looked at while it
// stands still.
//
// Every process started here is killed when the harness closes, also after a failed test, and on
// exit of the test process.
//
//   TAVU_LAUNCHER, TAVU_SERVICE   other builds of the launcher and the service
//   TAVU_SCREENSHOT_DIR           where screenshots go (default: <tmp>/tavu-e2e-shots)
//   TAVU_E2E_KEEP=1               keep the temporary folders

import { spawn, spawnSync } from 'node:child_process';
import { createServer, request as httpRequest } from 'node:http';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { crc32 } from 'node:zlib';
import { launchBrowser } from './browser.mjs';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const LAUNCHER_EXE = process.env.TAVU_LAUNCHER ?? path.join(ROOT, 'build/linux/src/tavu-launcher');
export const SERVICE_EXE = process.env.TAVU_SERVICE ?? path.join(ROOT, 'build/linux/service/tavu-service');
export const TEST_GAME = path.join(ROOT, 'build/linux/tools/testgame');
// The product's start-up with the service address and a release key given on its command line.
export const TEST_LAUNCHER_EXE = process.env.TAVU_TEST_LAUNCHER ?? path.join(ROOT, 'build/linux/src/tavu-test-launcher');
export const SERVICE_PORT = 8787;
export const SERVICE_URL = `http://127.0.0.1:${SERVICE_PORT}`;
export const SERVER_KEY = 'e2e-game-server-key-0123456789';
export const SHOTS = process.env.TAVU_SCREENSHOT_DIR ?? path.join(tmpdir(), 'tavu-e2e-shots');

// Children and temporary folders of every harness of this process, killed and removed on exit
// whatever happened.
const allChildren = new Set();
const allDirs = new Set();
process.on('exit', () => {
  for (const child of allChildren) {
    try {
      child.kill('SIGKILL');
    } catch {
      // already gone
    }
  }
  if (process.env.TAVU_E2E_KEEP !== '1') for (const dir of allDirs) rmSync(dir, { recursive: true, force: true });
});
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.once(sig, () => process.exit(130));
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `fn` until it gives a truthy value; fails with `what` after `timeout` ms. */
export async function waitFor(fn, what, timeout = 20000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(100);
  }
}

// Reads lines from a stream; `wait(re)` resolves with the first line (past or future) matching re.
function lineReader(stream, onLine = () => {}) {
  const lines = [];
  const waiters = [];
  let rest = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    rest += chunk;
    let nl;
    while ((nl = rest.indexOf('\n')) >= 0) {
      const line = rest.slice(0, nl);
      rest = rest.slice(nl + 1);
      lines.push(line);
      onLine(line);
      for (const w of [...waiters]) {
        const m = w.re.exec(line);
        if (m) {
          waiters.splice(waiters.indexOf(w), 1);
          w.resolve(m);
        }
      }
    }
  });
  return {
    lines,
    wait(re, child, timeout = 20000) {
      for (const l of lines) {
        const m = re.exec(l);
        if (m) return Promise.resolve(m);
      }
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no line matching ${re}; got ${JSON.stringify(lines)}`)), timeout);
        const w = { re, resolve: (m) => { clearTimeout(timer); resolve(m); } };
        waiters.push(w);
        child.once('exit', (code) => {
          clearTimeout(timer);
          reject(new Error(`process ended (${code}) before ${re}; output ${JSON.stringify(lines)}`));
        });
      });
    },
  };
}

// The tap on the service's built-in address. `backendPort` is where the service really listens.
class Tap {
  constructor(backendPort) {
    this.backendPort = backendPort;
    this.log = []; // { method, path, status, bytes }
    this.blobBytes = 0; // body bytes of GET /game/blob replies since the last reset
    this.holds = []; // blob byte counts to stop at: { at, open, release, reached }
    this.requestHolds = []; // requests to keep back: { match, open, release, reached }
    this.rewrites = []; // replies changed on their way: { match, fn }
    this.server = createServer((req, res) => this.pass(req, res));
  }

  async listen() {
    // Another run may still hold the port for a moment; wait a little for it, then say who to blame.
    const end = Date.now() + 30000;
    for (;;) {
      try {
        await new Promise((resolve, reject) => {
          this.server.once('error', reject);
          this.server.listen(SERVICE_PORT, '127.0.0.1', () => {
            this.server.off('error', reject);
            resolve();
          });
        });
        return;
      } catch (e) {
        if (e.code !== 'EADDRINUSE' || Date.now() > end) {
          throw new Error(`cannot listen on ${SERVICE_URL} (${e.code}): another game service is running there`);
        }
        await sleep(500);
      }
    }
  }

  close() {
    for (const h of [...this.holds, ...this.requestHolds]) h.release();
    this.server.closeAllConnections?.();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  /** Makes blob replies stop once `at` blob bytes (counted from the last reset) have passed. */
  holdBlobsAt(at) {
    let release;
    const open = new Promise((resolve) => { release = resolve; });
    const hold = { at, open, release, reached: false };
    // Every blob reply waits at a reached hold, not only the one that reached it: with several
    // transfers at once, the others would carry the count past the hold.
    open.then(() => { hold.released = true; });
    this.holds.push(hold);
    this.holds.sort((a, b) => a.at - b.at);
    return hold;
  }

  /** Keeps back the first request for which `match(method, path)` holds until it is released. */
  holdRequest(match) {
    let release;
    const open = new Promise((resolve) => { release = resolve; });
    const hold = { match, open, release, reached: false };
    this.requestHolds.push(hold);
    return hold;
  }

  /**
   * Changes the body of every reply to a request for which `match(method, path)` holds: `fn` gets the
   * body as a Buffer and gives the one to pass on. Gives the function that ends the rewriting.
   */
  rewrite(match, fn) {
    const r = { match, fn };
    this.rewrites.push(r);
    return () => { this.rewrites = this.rewrites.filter((x) => x !== r); };
  }

  resetBlobCount() {
    this.blobBytes = 0;
  }

  /** The GET /game/blob/<sha256> requests recorded from index `from` on, as hashes. */
  blobGets(from = 0) {
    return this.log.slice(from).filter((r) => r.method === 'GET' && r.path.startsWith('/game/blob/'))
      .map((r) => r.path.slice('/game/blob/'.length));
  }

  async pass(req, res) {
    const entry = { method: req.method, path: req.url.split('?')[0], status: 0, bytes: 0 };
    this.log.push(entry);
    const held = this.requestHolds.find((h) => !h.reached && h.match(req.method, entry.path));
    if (held) {
      held.reached = true;
      await held.open;
    }
    const isBlob = req.method === 'GET' && entry.path.startsWith('/game/blob/');
    const rewrite = this.rewrites.find((r) => r.match(req.method, entry.path));
    const up = httpRequest(
      { host: '127.0.0.1', port: this.backendPort, method: req.method, path: req.url, headers: req.headers },
      (ur) => {
        entry.status = ur.statusCode;
        if (rewrite) {
          const chunks = [];
          ur.on('data', (c) => chunks.push(c));
          ur.on('end', () => {
            const body = rewrite.fn(Buffer.concat(chunks));
            const headers = { ...ur.headers, 'content-length': String(body.length) };
            delete headers['transfer-encoding'];
            res.writeHead(ur.statusCode, headers);
            entry.bytes = body.length;
            res.end(body);
          });
          return;
        }
        res.writeHead(ur.statusCode, ur.rawHeaders);
        if (!isBlob) {
          ur.on('data', (c) => { entry.bytes += c.length; });
          ur.pipe(res);
          return;
        }
        this.streamBlob(ur, res, entry);
      },
    );
    up.on('error', () => {
      if (!res.headersSent) res.writeHead(502);
      res.end();
    });
    req.pipe(up);
  }

  // Passes a blob reply on, stopping at each hold until it is released.
  async streamBlob(ur, res, entry) {
    ur.pause();
    try {
      for await (const chunk of ur) {
        for (const h of this.holds) if (h.reached && !h.released) await h.open;
        let buf = chunk;
        while (buf.length) {
          const hold = this.holds.find((h) => !h.reached && h.at < this.blobBytes + buf.length);
          if (!hold) break;
          const n = Math.max(0, hold.at - this.blobBytes);
          if (n) await writeChunk(res, buf.subarray(0, n));
          this.blobBytes += n;
          entry.bytes += n;
          buf = buf.subarray(n);
          hold.reached = true;
          await hold.open;
        }
        if (buf.length) {
          await writeChunk(res, buf);
          this.blobBytes += buf.length;
          entry.bytes += buf.length;
        }
      }
      res.end();
    } catch {
      res.destroy();
    }
  }
}

function writeChunk(res, buf) {
  return new Promise((resolve, reject) => {
    res.write(buf, (err) => (err ? reject(err) : resolve()));
  });
}

/** A minimal zip file (stored entries) holding the given { name: text or Buffer } files. */
export function zipBytes(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, content] of Object.entries(files)) {
    const data = Buffer.isBuffer(content) ? content : Buffer.from(content);
    const nameBuf = Buffer.from(name);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBuf.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBuf.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBuf, data);
    centrals.push(central, nameBuf);
    offset += 30 + nameBuf.length + data.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(files).length, 8);
  end.writeUInt16LE(Object.keys(files).length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

/** Writes a release folder: the test game as Game.exe plus the given { path: content } files. */
export function writeRelease(dir, files) {
  mkdirSync(dir, { recursive: true });
  copyFileSync(TEST_GAME, path.join(dir, 'Game.exe'));
  for (const [rel, content] of Object.entries(files)) {
    const file = path.join(dir, rel);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, content);
  }
  return dir;
}

// Every file under `dir` as sorted relative paths with "/" separators; in an install folder, without the
// lock file that the launcher using the folder holds (FOLDER_LOCK).
export const FOLDER_LOCK = '.tavu-folder.lock';
export function listFiles(dir) {
  const out = [];
  const walk = (sub) => {
    for (const e of readdirSync(path.join(dir, sub), { withFileTypes: true })) {
      const rel = sub ? `${sub}/${e.name}` : e.name;
      if (rel === FOLDER_LOCK) continue;
      if (e.isDirectory()) walk(rel);
      else out.push(rel);
    }
  };
  if (existsSync(dir)) walk('');
  return out.sort();
}

/**
 * The files of an install folder that came from a release: without the launcher's own records there (its
 * record of the installed release and the chunk lists it keeps of large files).
 */
export function installedFiles(dir) {
  return listFiles(dir).filter((f) => f !== '.manifest.json' && !f.startsWith('.tavu-chunks/'));
}

/** Deterministic pseudo-random bytes (the same seed gives the same bytes). */
export function noise(size, seed) {
  const buf = Buffer.alloc(size);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < size; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    buf[i] = x & 0xff;
  }
  return buf;
}

export class Harness {
  constructor(name) {
    this.name = name;
    this.children = new Set();
    this.launchers = [];
    this.signins = []; // sign-in addresses printed by the launchers
    this.browser = null;
    this.tap = null;
    this.service = null;
  }

  init() {
    for (const exe of [LAUNCHER_EXE, SERVICE_EXE, TEST_GAME]) {
      if (!existsSync(exe)) throw new Error(`build it first: ${exe}`);
    }
    this.dir = mkdtempSync(path.join(tmpdir(), `tavu-e2e-${this.name}-`));
    allDirs.add(this.dir);
    this.bin = path.join(this.dir, 'bin');
    mkdirSync(this.bin);
    this.openedFile = path.join(this.dir, 'opened.txt');
    this.zenityLog = path.join(this.dir, 'zenity.log');
    this.zenityAnswer = path.join(this.dir, 'zenity-answer');
    // The default-browser opener only records what it was asked to open.
    this.fakeProgram('xdg-open', `printf '%s\\n' "$1" >> '${this.openedFile}'\n`);
    // The picker records its arguments and prints the prepared answer; without one it is cancelled.
    this.fakeProgram(
      'zenity',
      `printf '%s\\n' "$*" >> '${this.zenityLog}'\n` +
        `if [ -f '${this.zenityAnswer}' ]; then cat '${this.zenityAnswer}'; exit 0; fi\nexit 1\n`,
    );
    mkdirSync(SHOTS, { recursive: true });
  }

  fakeProgram(name, body) {
    const file = path.join(this.bin, name);
    writeFileSync(file, `#!/bin/sh\n${body}`);
    chmodSync(file, 0o755);
  }

  spawnTracked(exe, args, env) {
    const child = spawn(exe, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.children.add(child);
    allChildren.add(child);
    child.once('exit', () => {
      this.children.delete(child);
      allChildren.delete(child);
    });
    return child;
  }

  env(extra = {}) {
    return { PATH: `${this.bin}:/usr/bin:/bin`, HOME: this.dir, LANG: 'C.UTF-8', ...extra };
  }

  /**
   * Starts the service with a fresh data folder behind the tap on 127.0.0.1:8787. With `demo`, the
   * demo command first publishes that release folder and adds the welcome news and the "admin"
   * account. `admins` names further admins (development sign-in: user names).
   */
  async startService({ demo = null, admins = '' } = {}) {
    const data = path.join(this.dir, 'service');
    if (demo) {
      const r = spawnSync(SERVICE_EXE, ['demo', '--data', data, '--release', demo], {
        env: this.env(), encoding: 'utf8',
      });
      if (r.status !== 0) throw new Error(`demo failed: ${r.stdout}${r.stderr}`);
    }
    const child = this.spawnTracked(
      SERVICE_EXE, ['--listen', '127.0.0.1:0', '--data', data, '--dev-signin'],
      this.env({ TAVU_SERVER_KEY: SERVER_KEY, TAVU_ADMINS: admins }),
    );
    const err = lineReader(child.stderr); // the access log
    const out = lineReader(child.stdout);
    const m = await out.wait(/listening on http:\/\/127\.0\.0\.1:(\d+)/, child);
    this.tap = new Tap(Number(m[1]));
    await this.tap.listen();
    this.service = { child, data, log: err.lines };
    return this.service;
  }

  /**
   * Starts a launcher (the built-in service address) with a fresh data folder. With `releaseKey`, a PEM
   * public key file, it is the test launcher with that key: it then requires signed releases.
   */
  async startLauncher({ releaseKey = null } = {}) {
    const n = this.launchers.length + 1;
    const dataDir = path.join(this.dir, `launcher-${n}`);
    const [exe, args] = releaseKey ? [TEST_LAUNCHER_EXE, [SERVICE_URL, releaseKey]] : [LAUNCHER_EXE, []];
    const child = this.spawnTracked(exe, args, this.env({ VLX_DATA_DIR: dataDir, VLX_NO_BROWSER: '1' }));
    child.stderr.resume();
    // Headless, a sign-in prints its address ("sign-in at <address>") instead of opening a browser.
    const out = lineReader(child.stdout, (line) => {
      const signin = /^sign-in at (\S+)$/.exec(line);
      if (signin) this.signins.push(signin[1]);
    });
    const m = await out.wait(/^launcher on http:\/\/127\.0\.0\.1:(\d+)\/$/, child);
    const port = Number(m[1]);
    const launcher = {
      port,
      url: `http://127.0.0.1:${port}/`,
      dataDir,
      installDir: path.join(dataDir, 'TAVU', 'game'),
      child,
    };
    this.launchers.push(launcher);
    return launcher;
  }

  async launchBrowser() {
    this.browser = await launchBrowser();
    return this.browser;
  }

  /** A launcher page in a context of its own (own storage). `before(context)` runs before loading. */
  async openPage(launcher, { width = 1280, height = 780, before } = {}) {
    const context = await this.browser.newContext({ viewport: { width, height }, locale: 'he-IL' });
    if (before) await before(context);
    const page = await context.newPage();
    page.on('pageerror', (e) => { (page.errors ??= []).push(String(e)); });
    // What a failed wait reports besides the element's text.
    page.diagnose = async () => {
      const state = await fetch(`${launcher.url}api/state`).then((r) => r.text()).catch((e) => String(e));
      const bar = await page.evaluate(() => ['stTitle', 'stSub', 'mainBtn', 'uname', 'toast']
        .map((id) => `${id}=${JSON.stringify(document.getElementById(id)?.textContent)}`).join(' ')).catch(() => '');
      const tap = this.tap ? this.tap.log.slice(-8).map((r) => `${r.method} ${r.path} ${r.status}`).join(', ') : '';
      const ended = (c) => (c.exitCode !== null || c.signalCode !== null ? `ended (${c.exitCode ?? c.signalCode})` : 'running');
      const svc = this.service ? `service ${ended(this.service.child)}, its last lines ${JSON.stringify(this.service.log.slice(-5))}` : '';
      return `launcher ${ended(launcher.child)}, state ${state.trim()}; page ${bar}; last service requests: ${tap}; ${svc}`;
    };
    await page.goto(launcher.url);
    return page;
  }

  /**
   * A page of its own that has reached the service; with `token`, signed in as that token's player
   * from the first load on (the token is in local storage before the page's script runs).
   */
  async openConnected(launcher, { token = '', width = 1280, height = 780, before } = {}) {
    const page = await this.openPage(launcher, {
      width,
      height,
      before: async (ctx) => {
        if (token) await ctx.addInitScript((t) => localStorage.setItem('vlx_token', t), token);
        if (before) await before(ctx);
      },
    });
    await waitText(page, '#cfState', 'שרת: מחובר');
    if (token) await waitFor(() => isShown(page, '#userBox'), 'the signed-in header');
    return page;
  }

  /** The sign-in addresses the launchers printed, in the order they came. */
  opened() {
    return [...this.signins];
  }

  /** What the launchers asked the default-browser opener to open (headless: never a sign-in). */
  openerCalls() {
    return existsSync(this.openedFile) ? readFileSync(this.openedFile, 'utf8').split('\n').filter(Boolean) : [];
  }

  /** The picker's next answer: a path, or null to cancel. */
  pickAnswer(p) {
    if (p === null) rmSync(this.zenityAnswer, { force: true });
    else writeFileSync(this.zenityAnswer, `${p}\n`);
  }

  zenityCalls() {
    return existsSync(this.zenityLog) ? readFileSync(this.zenityLog, 'utf8').split('\n').filter(Boolean) : [];
  }

  async shot(page, name) {
    const file = path.join(SHOTS, `${this.name}-${name}.png`);
    await page.screenshot({ path: file });
    return file;
  }

  async close() {
    await this.browser?.close().catch(() => {});
    await this.tap?.close().catch(() => {});
    const live = [...this.children];
    for (const c of live) c.kill('SIGTERM');
    await Promise.race([
      Promise.all(live.map((c) => (c.exitCode !== null || c.signalCode !== null ? null : new Promise((r) => c.once('exit', r))))),
      sleep(3000),
    ]);
    for (const c of this.children) c.kill('SIGKILL');
    if (this.dir && process.env.TAVU_E2E_KEEP !== '1') {
      rmSync(this.dir, { recursive: true, force: true });
      allDirs.delete(this.dir);
    }
  }
}

// ---- The game service, called the way its other clients call it ----

/** A JSON call to the service; gives { status, body }. */
export async function api(method, route, { token, body, key } = {}) {
  const headers = {};
  if (token) headers.authorization = `Bearer ${token}`;
  if (key) headers.authorization = `Bearer ${key}`;
  if (body !== undefined) headers['content-type'] = 'application/json';
  const res = await fetch(SERVICE_URL + route, {
    method, headers, body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    // not JSON
  }
  return { status: res.status, body: json, text };
}

/** Like `api`, but fails unless the status is 200; gives the reply object. */
export async function apiOk(method, route, opts) {
  const r = await api(method, route, opts);
  if (r.status !== 200) throw new Error(`${method} ${route}: ${r.status} ${r.text}`);
  return r.body;
}

/**
 * Signs in through the development sign-in without a browser and gives the redirect's fragment
 * parameters ({ token } or { error }). The address names a launcher port; nothing is sent there.
 */
export async function devSignIn(name, port = 47219) {
  const page = await fetch(`${SERVICE_URL}/auth/discord?port=${port}`);
  const html = await page.text();
  const state = /name="state" value="([^"]*)"/.exec(html)?.[1];
  if (!state) throw new Error(`no sign-in form: ${page.status} ${html.slice(0, 200)}`);
  const res = await fetch(`${SERVICE_URL}/auth/dev`, {
    method: 'POST',
    redirect: 'manual',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ state, name }).toString(),
  });
  const location = res.headers.get('location') ?? '';
  const hash = location.indexOf('#');
  if (hash < 0) throw new Error(`sign-in of ${name} gave ${res.status} ${location}`);
  return Object.fromEntries(new URLSearchParams(location.slice(hash + 1)));
}

export async function devToken(name) {
  const r = await devSignIn(name);
  if (!r.token) throw new Error(`no token for ${name}: ${JSON.stringify(r)}`);
  return r.token;
}

// ---- The launcher page ----

export const textOf = (page, sel) => page.locator(sel).textContent();
export const tokenOf = (page) => page.evaluate(() => localStorage.getItem('vlx_token'));

/** Waits until the element's text content equals `expected` (or matches it, for a RegExp). */
export async function waitText(page, sel, expected, timeout = 20000) {
  await page.waitForFunction(
    ({ sel, src, flags, str }) => {
      const el = document.querySelector(sel);
      if (!el) return false;
      return src !== null ? new RegExp(src, flags).test(el.textContent) : el.textContent === str;
    },
    expected instanceof RegExp
      ? { sel, src: expected.source, flags: expected.flags, str: null }
      : { sel, src: null, flags: '', str: expected },
    { timeout },
  ).catch(async (e) => {
    const now = await page.locator(sel).textContent().catch(() => '(missing)');
    const more = page.diagnose ? await page.diagnose() : '';
    throw new Error(`${sel}: wanted ${expected}, shows ${JSON.stringify(now)} (${e.message.split('\n')[0]}); ${more}`);
  });
}

/** Whether the element is rendered (not display:none, itself or through an ancestor). */
export const isShown = (page, sel) =>
  page.evaluate((s) => {
    const el = document.querySelector(s);
    return !!el && el.getClientRects().length > 0;
  }, sel);

/**
 * Signs the page in through the launcher's handoff: `start` clicks whatever begins the sign-in; the
 * address that the headless launcher printed (and the page shows) is opened in a second page, the development
 * sign-in is filled in with `name`, and the finishing page hands the token to the launcher, where
 * the first page collects it. Gives the finishing page's status line.
 */
export async function signInThroughBrowser(h, page, launcher, name, start = () => page.click('#loginTop')) {
  const seen = h.opened().length;
  await start();
  const url = await waitFor(
    () => h.opened().slice(seen).find((u) => new RegExp(
      `^${SERVICE_URL.replace(/[.?]/g, '\\$&')}/auth/discord\\?port=${launcher.port}&nonce=[0-9a-f]{32}$`).test(u)),
    'the sign-in address',
  );
  await waitFor(async () => (await page.getAttribute('#loginLink', 'href')) === url && (await isShown(page, '#loginAt')),
    'the sign-in address on the page');
  const second = await page.context().newPage();
  await second.goto(url);
  await second.fill('input[name="name"]', name);
  await second.click('button[type="submit"]');
  await second.waitForURL(`http://127.0.0.1:${launcher.port}/auth/done`);
  await second.waitForFunction(() => document.getElementById('status')?.textContent !== 'מתחבר…');
  const status = await second.locator('#status').textContent();
  await second.close();
  return status;
}


/**
 * The scripts that the page's own thread runs at load, as [path, bytes]: the document's module scripts
 * and, through their static imports, every module they pull in; modules imported later on demand
 * (`import()`) and the worker's scripts are not counted. (The browser's resource timing cannot tell
 * them apart: a dedicated worker's module fetches show in the document's timeline.) The files are
 * read again from the launcher, which serves the same bytes.
 */
export function firstLoadScripts(page) {
  return page.evaluate(async () => {
    const found = new Map();
    const walk = async (url) => {
      if (found.has(url)) return;
      found.set(url, 0);
      const code = await (await fetch(url)).text();
      found.set(url, new Blob([code]).size);
      const re = /\bimport\s*(\(\s*)?(?:[\w$*{},\s]*?\bfrom\s*)?(["'])(\.{1,2}\/[^"']+)\2/g;
      for (const m of code.matchAll(re)) if (!m[1]) await walk(new URL(m[3], url).href);
    };
    for (const s of document.querySelectorAll('script[src]')) await walk(s.src);
    return [...found].map(([url, bytes]) => [new URL(url).pathname, bytes]);
  });
}
