// The launcher page at rest: how much CPU a software-rendered Chromium spends on the home page once it
// has been open for 10 s, how many bytes of JavaScript the page thread loads at first, and when the first
// paint comes. Compares page builds in the same run, alternating over rounds, and prints medians.
//
//   node bench/page-idle.mjs <launcher url> [rounds] [name=dist-folder ...]
//
// Each contender is the page as the launcher serves it ("served"), or a page build (node ui/build.mjs
// <dir>) whose files replace the served ones for the page's own requests; the launcher's /api/... and
// /__alive stay real. Needs a running launcher (VLX_NO_BROWSER=1); the game service may be absent.
//
// Example, the page before and after a change:
//   git archive <old commit> ui | tar -x -C /tmp/before && ln -s $PWD/node_modules /tmp/before/node_modules
//   (cd /tmp/before && node ui/build.mjs /tmp/before-dist)
//   node bench/page-idle.mjs http://127.0.0.1:47200/ 5 before=/tmp/before-dist

import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser } from '../e2e/browser.mjs';

const [url, roundsArg = '3', ...builds] = process.argv.slice(2);
if (!url) {
  console.error('usage: node bench/page-idle.mjs <launcher url> [rounds] [name=dist-folder ...]');
  process.exit(2);
}
const rounds = Number(roundsArg);
const contenders = [{ name: 'served', dist: null }, ...builds.map((b) => {
  const [name, dist] = b.split('=');
  return { name, dist };
})];

const SETTLE_MS = 10_000; // the page has been open this long before the CPU is counted
const MEASURE_MS = 10_000;
const TICK = 100; // clock ticks per second of /proc/<pid>/stat

// CPU ticks (user and system) of every process below `pid` (the browser and its helpers, below this
// script's own process).
function treeTicks(pid) {
  const children = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ppid = Number(f[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push({ pid: Number(d), ticks: Number(f[11]) + Number(f[12]) });
    } catch {
      // ended meanwhile
    }
  }
  let sum = 0;
  const walk = (p) => {
    for (const c of children.get(p) ?? []) {
      sum += c.ticks;
      walk(c.pid);
    }
  };
  walk(pid);
  return sum;
}

const TYPES = { '.js': 'text/javascript', '.html': 'text/html', '.txt': 'text/plain', '.json': 'application/json' };

async function measure({ dist }) {
  const browser = await launchBrowser();
  const pid = process.pid;
  const context = await browser.newContext({ viewport: { width: 1280, height: 780 }, locale: 'he-IL' });
  if (dist) {
    // The page's own files from the build; the launcher's routes stay real.
    await context.route(`${url}**`, (route) => {
      const u = new URL(route.request().url());
      if (u.pathname.startsWith('/api/') || u.pathname === '/__alive' || u.pathname.startsWith('/auth/')) {
        return route.fallback();
      }
      const file = path.join(dist, u.pathname === '/' ? 'index.html' : u.pathname);
      if (!existsSync(file)) return route.fallback();
      return route.fulfill({ body: readFileSync(file), contentType: TYPES[path.extname(file)] ?? 'application/octet-stream' });
    });
  }
  // The first frame the page draws (headless Chromium reports no paint timing): the first animation
  // frame once the document has content.
  await context.addInitScript(() => {
    const look = () => {
      if (document.body && document.body.childElementCount) window.__firstFrame = performance.now();
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
  const page = await context.newPage();
  const scripts = new Map(); // url -> bytes, scripts of the page thread (a worker's are its own)
  const workers = new Set();
  page.on('worker', (w) => workers.add(w.url()));
  page.on('response', async (r) => {
    if (r.request().resourceType() !== 'script') return;
    try {
      if (!r.request().frame()) return;
    } catch {
      return; // a worker's request
    }
    try {
      scripts.set(r.url(), (await r.body()).length);
    } catch {
      // no body
    }
  });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.__firstFrame !== undefined);
  const paint = await page.evaluate(() => window.__firstFrame);
  await page.waitForTimeout(SETTLE_MS);
  const before = treeTicks(pid);
  const start = Date.now();
  await page.waitForTimeout(MEASURE_MS);
  const ticks = treeTicks(pid) - before;
  const scriptBytes = [...scripts].filter(([u]) => !workers.has(u)).reduce((a, [, b]) => a + b, 0);
  const seconds = (Date.now() - start) / 1000;
  await browser.close();
  return { cpu: (ticks / TICK / seconds) * 100, scriptBytes, paint };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const results = new Map(contenders.map((c) => [c.name, []]));
for (let r = 0; r < rounds; r++) {
  // Alternate the order, so neither contender always runs on a warmer machine.
  const order = r % 2 ? [...contenders].reverse() : contenders;
  for (const c of order) {
    const m = await measure(c);
    results.get(c.name).push(m);
    console.error(`round ${r + 1} ${c.name}: ${m.cpu.toFixed(1)} % of a core, ${m.scriptBytes} B of script, first frame ${m.paint.toFixed(0)} ms`);
  }
}
console.log('page            idle CPU (% of a core, median)   page-thread script (bytes)   first frame (ms, median)');
for (const [name, ms] of results) {
  console.log(`${name.padEnd(16)}${median(ms.map((m) => m.cpu)).toFixed(2).padStart(10)}${String(median(ms.map((m) => m.scriptBytes))).padStart(34)}${median(ms.map((m) => m.paint)).toFixed(0).padStart(28)}`);
}
