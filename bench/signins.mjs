// Drives bench/signins.sh. Modes:
//   burst <base> <players> <rounds>: <players> development sign-ins at once, <rounds> times, each
//     player from an address of its own (127.1.x.y); prints failures and p50/p99 of a whole
//     sign-in (start page, then the form post that ends in the token).
//   flood <base> <seconds> <connections>: sign-in starts from ever new addresses (127.2.x.y - the
//     loopback network has them all) for <seconds>, while a legitimate player signs in every
//     250 ms (each time from an address of its own, 127.3.x.y, so that the per-address limit is
//     not what refuses it; a start page that reloads itself is loaded again, as the browser
//     does); prints the flood's accepted and refused starts and the player's successes, in all
//     and at the first load.
import http from 'node:http';

const [mode, base, a, b] = process.argv.slice(2);
const url = new URL(base);

function request(method, path, { body, headers = {}, from } = {}) {
  return new Promise((resolve) => {
    const req = http.request(
      { host: url.hostname, port: url.port, method, path, localAddress: from, headers, agent: false },
      (res) => {
        let data = '';
        res.setEncoding('utf8');
        res.on('data', (c) => (data += c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
      });
    req.on('error', (e) => resolve({ status: 0, headers: {}, body: String(e) }));
    if (body) req.write(body);
    req.end();
  });
}

// As the player's browser: a start page that reloads itself (the instance's budget was spent) is
// loaded again after its delay, at most 3 times; `starts` counts the loads.
async function signIn(name, from) {
  let page, starts = 0;
  for (;;) {
    page = await request('GET', '/auth/discord?port=47219', { from });
    starts++;
    const refresh = /<meta http-equiv="refresh" content="(\d+)">/.exec(page.body);
    if (page.status !== 503 || !refresh || starts > 3) break;
    await new Promise((r) => setTimeout(r, Number(refresh[1]) * 1000));
  }
  const state = /name="state" value="([0-9a-f.]*)"/.exec(page.body)?.[1];
  if (page.status !== 200 || !state) return { ok: false, status: page.status, starts };
  const done = await request('POST', '/auth/dev', {
    from, body: `state=${state}&name=${name}`,
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
  return { ok: done.status === 302 && /#token=[0-9a-f]{64}/.test(done.headers.location ?? ''),
           status: done.status, starts };
}

const pct = (xs, p) => xs.length ? xs.slice().sort((x, y) => x - y)[Math.min(xs.length - 1, Math.floor(xs.length * p))] : NaN;
const addr = (net, i) => `127.${net}.${Math.floor(i / 254) % 256}.${(i % 254) + 1}`;

if (mode === 'burst') {
  const players = Number(a), rounds = Number(b);
  const times = [];
  let failed = 0;
  const statuses = {};
  for (let r = 0; r < rounds; r++) {
    await Promise.all(Array.from({ length: players }, async (_, i) => {
      const t0 = performance.now();
      const res = await signIn(`p${r}_${i}`, addr(1, r * players + i));
      times.push(performance.now() - t0);
      if (!res.ok) { failed++; statuses[res.status] = (statuses[res.status] ?? 0) + 1; }
    }));
  }
  console.log(JSON.stringify({ signins: times.length, failed, statuses,
    p50ms: Math.round(pct(times, 0.5)), p99ms: Math.round(pct(times, 0.99)) }));
} else if (mode === 'flood') {
  const seconds = Number(a), connections = Number(b);
  const end = Date.now() + seconds * 1000;
  let next = 0, accepted = 0, refused = 0, other = 0;
  const flooders = Array.from({ length: connections }, async () => {
    while (Date.now() < end) {
      const r = await request('GET', '/auth/discord?port=47219', { from: addr(2, next++ % 65000) });
      if (r.status === 200) accepted++; else if (r.status === 429 || r.status === 503) refused++; else other++;
    }
  });
  let tries = 0, ok = 0, n = 0, firstTime = 0;
  const player = (async () => {
    while (Date.now() < end) {
      tries++;
      const r = await signIn(`legit${n}`, addr(3, n++));
      if (r.ok) ok++;
      if (r.ok && r.starts === 1) firstTime++;
      await new Promise((r) => setTimeout(r, 250));
    }
  })();
  await Promise.all([...flooders, player]);
  console.log(JSON.stringify({ floodAcceptedPerSec: Math.round(accepted / seconds),
    floodRefusedPerSec: Math.round(refused / seconds), floodOther: other,
    playerSignIns: tries, playerSucceeded: ok, playerSucceededAtOnce: firstTime }));
}
