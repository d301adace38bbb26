// The sign-in finishing page in a real browser against the real launcher, headless: /api/login opens
// no browser but prints the sign-in address on standard output and gives it in its reply. A fake
// default-browser opener first on PATH records any call, which must not come.
//
//   node --test e2e/signin.test.mjs        (TAVU_LAUNCHER overrides build/linux/src/tavu-launcher)
//   TAVU_SCREENSHOT_DIR=/some/folder ...   also keeps a screenshot of each outcome there

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './browser.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const launcherExe = process.env.TAVU_LAUNCHER ?? path.join(root, 'build/linux/src/tavu-launcher');
const shots = process.env.TAVU_SCREENSHOT_DIR;

const OK = 'התחברת בהצלחה!';
const OK_SUB = "אפשר לסגור את הדף ולחזור ללאנצ'ר.";
const FAILED = 'ההתחברות לא הצליחה.';
const BANNED = 'החשבון חסום.';
const RETRY_SUB = "חזור ללאנצ'ר ונסה שוב.";
const EXPIRED = 'פג הזמן של ההתחברות.';
const EXPIRED_SUB = 'לחץ שוב על "התחבר עם Discord" בלאנצ\'ר.';

let scratch, launcher, port, browser, opened, output;

// Collects a launcher's standard output as text; gives its start line ("launcher on
// http://127.0.0.1:PORT/" and a line feed) once it has come.
function readOutput(child) {
  const out = { text: '' };
  out.startLine = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no start line; got "${out.text}"`)), 20000);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      out.text += chunk;
      const nl = out.text.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(out.text.slice(0, nl + 1));
      }
    });
    child.on('exit', (code) => reject(new Error(`launcher ended with ${code}`)));
  });
  return out;
}

// The sign-in addresses a launcher printed ("sign-in at <address>" lines).
const printedSignIns = (out) => [...out.text.matchAll(/^sign-in at (\S+)$/gm)].map((m) => m[1]);

before(async () => {
  assert.ok(existsSync(launcherExe), `build the launcher first: ${launcherExe}`);
  scratch = mkdtempSync(path.join(tmpdir(), 'tavu-signin-'));
  const bin = path.join(scratch, 'bin');
  mkdirSync(bin);
  opened = path.join(scratch, 'opened');
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
  launcher = spawn(launcherExe, [], {
    env: { PATH: `${bin}:/usr/bin:/bin`, HOME: scratch, VLX_DATA_DIR: path.join(scratch, 'data'), VLX_NO_BROWSER: '1' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  output = readOutput(launcher);
  const line = await output.startLine;
  const m = /^launcher on http:\/\/127\.0\.0\.1:(\d+)\/\n$/.exec(line);
  assert.ok(m, `start line: ${JSON.stringify(line)}`);
  port = Number(m[1]);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  launcher?.kill('SIGKILL');
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// A call as the launcher page makes it (same origin, JSON).
async function local(route) {
  const res = await fetch(`http://127.0.0.1:${port}${route}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', origin: `http://127.0.0.1:${port}` },
    body: '{}',
  });
  return { status: res.status, body: await res.text() };
}

// Starts a sign-in and gives the nonce of its address, which the launcher gives in its reply and prints.
async function login() {
  const r = await local('/api/login');
  assert.equal(r.status, 200, r.body);
  const { address } = JSON.parse(r.body);
  const m = new RegExp(`^https?://[^/]+/auth/discord\\?port=${port}&nonce=([0-9a-f]{32})$`).exec(address);
  assert.ok(m, address);
  for (let i = 0; i < 100; i++) {
    const printed = printedSignIns(output);
    if (printed.length > logins) {
      assert.equal(printed.length, logins + 1);
      assert.equal(printed[logins], address);
      logins = printed.length;
      return m[1];
    }
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`the sign-in address was not printed; output: ${output.text}`);
}
let logins = 0;

async function poll() {
  return JSON.parse((await local('/api/auth-poll')).body);
}

// Opens the finishing page (in a window opened by script when `popup` is set, which a browser lets the
// page close) and waits until its status line has left "מתחבר…".
async function finish(url, name, { popup = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 800, height: 500 } });
  const posts = [];
  context.on('response', (res) => {
    if (res.url().endsWith('/api/auth-token')) posts.push(res.status());
  });
  let page;
  if (popup) {
    const opener = await context.newPage();
    [page] = await Promise.all([opener.waitForEvent('popup'), opener.evaluate((u) => void window.open(u), url)]);
  } else {
    page = await context.newPage();
    await page.goto(url);
  }
  await page.waitForFunction(() => document.getElementById('status')?.textContent.length > 0 &&
    document.getElementById('status').textContent !== 'מתחבר…');
  const shownAt = Date.now();
  const result = await page.evaluate(() => {
    const status = document.getElementById('status');
    return {
      status: status.textContent,
      color: getComputedStyle(status).color,
      sub: document.getElementById('sub').textContent,
      href: location.href,
    };
  });
  if (shots) {
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: path.join(shots, `${name}.png`) });
  }
  return { page, context, posts, shownAt, ...result };
}

const GREEN = 'rgb(125, 255, 176)';
const RED = 'rgb(255, 128, 128)';

test('a token in the fragment is handed over and leaves the address', async () => {
  const nonce = await login();
  const r = await finish(`http://127.0.0.1:${port}/auth/done#token=tok%20123&x=1&nonce=${nonce}`, 'success', { popup: true });
  assert.equal(r.status, OK);
  assert.equal(r.sub, OK_SUB);
  assert.equal(r.color, GREEN);
  assert.equal(r.href, `http://127.0.0.1:${port}/auth/done`);
  assert.deepEqual(r.posts, [204]);
  assert.deepEqual(await poll(), { error: '', token: 'tok 123' });
  assert.deepEqual(await poll(), { error: '', token: '' });
  // 1500 ms later the page asks to close its window.
  await r.page.waitForEvent('close', { timeout: 10000 });
  assert.ok(Date.now() - r.shownAt >= 1000, `closed after ${Date.now() - r.shownAt} ms`);
  await r.context.close();
});

test('without a fragment it reports a failed sign-in', async () => {
  const nonce = await login();
  const r = await finish(`http://127.0.0.1:${port}/auth/done#nonce=${nonce}`, 'failed');
  assert.equal(r.status, FAILED);
  assert.equal(r.sub, RETRY_SUB);
  assert.equal(r.color, RED);
  assert.deepEqual(await poll(), { error: 'failed', token: '' });
  await r.context.close();
});

test('a banned account is named as such', async () => {
  const nonce = await login();
  const r = await finish(`http://127.0.0.1:${port}/auth/done#error=banned&nonce=${nonce}`, 'banned');
  assert.equal(r.status, BANNED);
  assert.equal(r.sub, RETRY_SUB);
  assert.deepEqual(await poll(), { error: 'banned', token: '' });
  await r.context.close();
});

test('with no sign-in pending it shows the time-out text', async () => {
  // The earlier answers cleared the pending sign-in, as an expired one would be treated.
  const r = await finish(`http://127.0.0.1:${port}/auth/done#token=late`, 'expired');
  assert.deepEqual(r.posts, [409]);
  assert.equal(r.status, EXPIRED);
  assert.equal(r.sub, EXPIRED_SUB);
  assert.equal(r.color, RED);
  assert.deepEqual(await poll(), { error: '', token: '' });
  await r.context.close();
});

test('an answer without the launcher\'s nonce, as any web page could send, is refused', async () => {
  const nonce = await login();
  for (const fragment of ['token=attacker', 'token=attacker&nonce=00000000000000000000000000000000']) {
    const r = await finish(`http://127.0.0.1:${port}/auth/done#${fragment}`, 'no-nonce');
    assert.deepEqual(r.posts, [409]);
    assert.equal(r.status, EXPIRED);
    await r.context.close();
  }
  // The player's own answer still counts.
  assert.deepEqual(await poll(), { error: '', token: '' });
  const own = await finish(`http://127.0.0.1:${port}/auth/done#token=player&nonce=${nonce}`, 'own-answer');
  assert.equal(own.status, OK);
  assert.deepEqual(await poll(), { error: '', token: 'player' });
  await own.context.close();
});

test('loaded as localhost its post is refused', async () => {
  const nonce = await login();
  const r = await finish(`http://localhost:${port}/auth/done#token=wrong-host&nonce=${nonce}`, 'localhost');
  assert.deepEqual(r.posts, [403]);
  assert.equal(r.status, EXPIRED);
  assert.equal(r.sub, EXPIRED_SUB);
  await r.context.close();
  // Nothing reached the sign-in: it is still pending and accepts the right post.
  assert.deepEqual(await poll(), { error: '', token: '' });
  const again = await finish(`http://127.0.0.1:${port}/auth/done#token=right-host&nonce=${nonce}`, 'after-localhost');
  assert.equal(again.status, OK);
  assert.deepEqual(await poll(), { error: '', token: 'right-host' });
  await again.context.close();
});

test('every sign-in address was printed, one line each, and no browser was asked to open one', () => {
  const lines = output.text.split('\n').filter(Boolean);
  assert.ok(lines.length >= 5, output.text);
  assert.match(lines[0], /^launcher on /);
  for (const l of lines.slice(1)) assert.match(l, new RegExp(`^sign-in at https?://[^/]+/auth/discord\\?port=${port}&nonce=[0-9a-f]{32}$`));
  assert.equal(existsSync(opened), false, 'the default-browser opener was called');
  // The log tells of the sign-ins but holds none of their addresses.
  const log = readFileSync(path.join(scratch, 'data', 'TAVU', 'launcher.log'), 'utf8');
  assert.match(log, /sign-in: started/);
  assert.doesNotMatch(log, /auth\/discord/);
  for (const address of printedSignIns(output)) assert.ok(!log.includes(address.slice(-32)), `the log holds a nonce: ${log}`);
});

test('headless with no default-browser opener at all: the address is printed and the launcher lives on', async () => {
  const bin = path.join(scratch, 'empty-bin');
  mkdirSync(bin, { recursive: true });
  const data = path.join(scratch, 'data-no-opener');
  const child = spawn(launcherExe, [], {
    env: { PATH: bin, HOME: scratch, VLX_DATA_DIR: data, VLX_NO_BROWSER: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (c) => { stderr += c; });
  try {
    const out = readOutput(child);
    const own = Number(/:(\d+)\/\n$/.exec(await out.startLine)[1]);
    const res = await fetch(`http://127.0.0.1:${own}/api/login`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', origin: `http://127.0.0.1:${own}` },
      body: '{}',
    });
    const body = await res.text();
    assert.equal(res.status, 200, `${body} ${stderr}`);
    const { address } = JSON.parse(body);
    const nonce = new RegExp(`/auth/discord\\?port=${own}&nonce=([0-9a-f]{32})$`).exec(address)?.[1];
    assert.ok(nonce, address);
    for (let i = 0; i < 100 && printedSignIns(out).length === 0; i++) await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(printedSignIns(out), [address]);
    // Still running and serving a second later.
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(child.exitCode, null, `the launcher ended: ${stderr}`);
    assert.equal((await fetch(`http://127.0.0.1:${own}/api/state`)).status, 200);
    const log = readFileSync(path.join(data, 'TAVU', 'launcher.log'), 'utf8');
    assert.match(log, /sign-in: started/);
    assert.ok(!log.includes(nonce), log);
  } finally {
    child.kill('SIGKILL');
  }
});
