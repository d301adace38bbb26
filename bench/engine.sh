#!/usr/bin/env bash
# Install engine benchmarks, each against a plain tool in the same run:
#  1. one 512 MiB file from a loopback nginx (sendfile on): the launcher's install (receive, hash, write,
#     flush) against `curl -s -o FILE URL` (receive and write only);
#  2. many 16 KiB files from a blob server that waits 20 ms before each reply (a stand-in for the round
#     trip to a distant service): four transfers at once against one;
#  3. verify of an installed release of large files (page cache warm) against
#     `find ... | xargs -P2 openssl dgst -sha256` over the same files;
#  4. many 512 B files from the same blob server without a wait: four transfers against
#     `curl --parallel --parallel-max 4` into files of their own;
#  5. the bytes fetched when a download is continued after a pause at 60 % and after a kill at 60 %,
#     against the bytes missing on the disk at that moment;
# and the launcher's peak resident memory in each.
# Usage: bench/engine.sh [build folder] [small files] [verify MiB] [parts] [rounds]
#   defaults: build/linux, 20000 files, 2048 MiB, parts 12345, 5 rounds of the first. Run inside a private network namespace:
#   unshare -n bash -c 'ip link set lo up; bench/engine.sh'
set -euo pipefail
. "$(dirname "$0")/../e2e/lib.sh"
build=${1:-build/linux}
small=${2:-20000}
verifyMiB=${3:-2048}
parts=${4:-12345}
rounds=${5:-5}
launcher=$build/src/tavu-test-launcher
server=$build/bench/bench_blob_server
[ -x "$launcher" ] || { echo "build $launcher first"; exit 1; }
[[ $parts != *2* ]] || [ -x "$server" ] || { echo "build $server first"; exit 1; }
command -v nginx > /dev/null || { echo "needs nginx (scripts/deps.sh)"; exit 1; }
make_work tavu-engine-bench
# Launchers are started inside $( ): their pids are in files.
on_exit_kill_pidfile "$work/*.pid"
port=48721

make_release() {  # folder, size, count: files of random bytes, blobs linked by hash, the manifest
  python3 - "$@" <<'PY'
import hashlib, json, os, sys
root, size, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(os.path.join(root, "blobs"), exist_ok=True)
files = []
for i in range(count):
    path = f"d{i % 64}/f{i:05d}.bin"
    full = os.path.join(root, "files", path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    h = hashlib.sha256()
    with open(full, "wb") as f:
        left = size
        while left:
            chunk = os.urandom(min(left, 4 << 20))
            f.write(chunk); h.update(chunk); left -= len(chunk)
    d = h.hexdigest()
    if not os.path.exists(os.path.join(root, "blobs", d)):
        os.link(full, os.path.join(root, "blobs", d))
    files.append({"path": path, "size": size, "sha256": d})
json.dump({"version": "bench", "files": files, "total": size * count}, open(os.path.join(root, "manifest.json"), "w"),
          separators=(",", ":"))
PY
  sync  # the release's own writes are on the disk before anything is timed
}

start_nginx() {  # release folder
  chmod -R a+rX "$work"  # nginx's workers run as another user
  nginx_start "$work/nginx" <<SITE
  access_log off;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$port;
    location = /game/manifest.json { alias $1/manifest.json; default_type application/json; }
    location /game/blob/ { alias $1/blobs/; default_type application/octet-stream; }
  }
SITE
  sleep 0.3
}
stop_nginx() { nginx_stop "$work/nginx"; }

. "$(dirname "$0")/launcher.sh"

if [[ $parts == *1* ]]; then
echo "== 1. one 512 MiB file from nginx (sendfile)"
make_release "$work/big" $((512 << 20)) 1
start_nginx "$work/big"
sha=$(python3 -c "import json; print(json.load(open('$work/big/manifest.json'))['files'][0]['sha256'])")
curl -s -o /dev/null "http://127.0.0.1:$port/game/blob/$sha"  # page cache warm on the server's side
# Rounds alternate between the launcher and curl, so a neighbour's load falls on both; medians count.
tls=() tbs=() m1=0
for _ in $(seq "$rounds"); do
  addr=$(start_launcher "$work/d1")
  tls+=("$(run_task "$addr" api/update)")
  m=$(hwm "$work/d1"); ((m > m1)) && m1=$m
  stop_launcher "$work/d1"; rm -rf "$work/d1"; sync
  b0=$(date +%s.%N); curl -s -o "$work/curl.out" "http://127.0.0.1:$port/game/blob/$sha"; b1=$(date +%s.%N)
  tbs+=("$(python3 -c "print($b1 - $b0)")")
  rm -f "$work/curl.out"; sync
done
stop_nginx
python3 - "$m1" "${tls[*]}" "${tbs[*]}" <<'PY'
import statistics, sys
m = int(sys.argv[1])
tls = [float(x) for x in sys.argv[2].split()]
tbs = [float(x) for x in sys.argv[3].split()]
tl, tb = statistics.median(tls), statistics.median(tbs)
print("launcher rounds:", " ".join(f"{x:.2f}" for x in tls))
print("curl rounds:    ", " ".join(f"{x:.2f}" for x in tbs))
print(f"launcher install: {tl:6.2f} s  {512 / tl:7.1f} MiB/s  (median)")
print(f"curl -o FILE:     {tb:6.2f} s  {512 / tb:7.1f} MiB/s  (median)")
print(f"ratio (curl time / launcher time): {tb / tl:.2f}  (goal >= 0.9)   peak RSS {m / 1024:.1f} MiB")
PY
rm -rf "$work/big"
fi

if [[ $parts == *2* ]]; then
echo "== 2. $small files of 16 KiB, 20 ms before each blob reply: 4 transfers against 1"
make_release "$work/small" 16384 "$small"
"$server" "$work/small" $port 20 > /dev/null 2>&1 & server_pid=$!; on_exit_kill $server_pid
sleep 0.3
addr=$(start_launcher "$work/d4" 4); t4=$(run_task "$addr" api/update); m4=$(hwm "$work/d4"); stop_launcher "$work/d4"; rm -rf "$work/d4"
addr=$(start_launcher "$work/d1" 1); t1=$(run_task "$addr" api/update); m1=$(hwm "$work/d1"); stop_launcher "$work/d1"; rm -rf "$work/d1"
kill "$server_pid" 2>/dev/null || true
python3 - "$t4" "$t1" "$m4" "$m1" <<'PY'
import sys
t4, t1, m4, m1 = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
print(f"4 transfers: {t4:7.2f} s   1 transfer: {t1:7.2f} s   speed-up {t1 / t4:.2f}  (goal >= 3.5)")
print(f"peak RSS: {m4 / 1024:.1f} MiB with 4, {m1 / 1024:.1f} MiB with 1")
PY
rm -rf "$work/small"
fi

if [[ $parts == *4* ]]; then
echo "== 4. $small files of 512 B, no wait: the launcher (4 transfers) against curl --parallel-max 4"
# Bound by the work per file: request, hash, flush and rename. curl fetches the same blobs on four
# connections into files of their own, without hashing or flushing.
make_release "$work/tiny" 512 "$small"
"$server" "$work/tiny" $port 0 > /dev/null 2>&1 & server_pid=$!; on_exit_kill $server_pid
sleep 0.3
python3 - "$work/tiny/manifest.json" "$work/curl-files" "http://127.0.0.1:$port" > "$work/curl.cfg" <<'PY'
import json, sys
out = sys.argv[2]
for f in json.load(open(sys.argv[1]))["files"]:
    print(f'url = "{sys.argv[3]}/game/blob/{f["sha256"]}"\noutput = "{out}/{f["sha256"]}"')
PY
mkdir -p "$work/curl-files"
addr=$(start_launcher "$work/dt" 4); tt=$(run_task "$addr" api/update); mt=$(hwm "$work/dt"); stop_launcher "$work/dt"
rm -rf "$work/dt"; sync
c0=$(date +%s.%N); curl -s --no-progress-meter --parallel --parallel-max 4 -K "$work/curl.cfg"; c1=$(date +%s.%N)
got=$(find "$work/curl-files" -type f | wc -l)
[ "$got" = "$small" ] || { echo "curl fetched $got of $small files" >&2; exit 1; }
rm -rf "$work/curl-files"; sync
kill "$server_pid" 2>/dev/null || true
python3 - "$tt" "$c0" "$c1" "$mt" <<'PY'
import sys
tt, c0, c1, m = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
tc = c1 - c0
print(f"launcher install: {tt:7.2f} s   curl --parallel: {tc:7.2f} s   ratio (curl time / launcher time) {tc / tt:.2f}")
print(f"peak RSS {m / 1024:.1f} MiB")
PY
rm -rf "$work/tiny"
fi

if [[ $parts == *5* ]]; then
echo "== 5. continuing a download: bytes fetched after a pause at 60 % and after a kill at 60 %"
# 40 files of 1 MiB and 4 of 8 MiB at 8 MiB/s (the speed limit), stopped at 60 % of the bytes. nginx logs
# every reply's body bytes; the bytes sent after the stop are set against what was missing on the disk
# then (the release's bytes less the files in place with their content) and the largest file (the most
# a file in transfer can add).
make_release "$work/cont" $((1 << 20)) 40
python3 - "$work/cont" <<'PY'
import hashlib, json, os, sys
root = sys.argv[1]
m = json.load(open(os.path.join(root, "manifest.json")))
for i in range(4):
    data = os.urandom(8 << 20)
    d = hashlib.sha256(data).hexdigest()
    open(os.path.join(root, "blobs", d), "wb").write(data)
    m["files"].append({"path": f"big/b{i}.bin", "size": len(data), "sha256": d})
m["total"] = sum(f["size"] for f in m["files"])
json.dump(m, open(os.path.join(root, "manifest.json"), "w"), separators=(",", ":"))
PY
start_nginx "$work/cont"
kill "$(cat "$work/nginx/nginx.pid")"; sleep 0.3
sed -i 's|access_log off;|log_format bytes "$body_bytes_sent"; access_log '"$work"'/nginx/bytes.log bytes;|' "$work/nginx/nginx.conf"
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx"; sleep 0.3
sent() { python3 -c "import sys; print(sum(int(l) for l in open(sys.argv[1]) if l.strip()))" "$work/nginx/bytes.log"; }
missing() {  # install folder: the release's bytes not in place with their content
  python3 - "$work/cont/manifest.json" "$1" <<'PY'
import hashlib, json, os, sys
m = json.load(open(sys.argv[1]))
miss = 0
for f in m["files"]:
    p = os.path.join(sys.argv[2], f["path"])
    ok = os.path.isfile(p) and os.path.getsize(p) == f["size"] and hashlib.sha256(open(p, "rb").read()).hexdigest() == f["sha256"]
    miss += 0 if ok else f["size"]
print(miss)
PY
}
total5=$(python3 -c "import json; print(json.load(open('$work/cont/manifest.json'))['total'])")
for how in pause kill; do
  addr=$(start_launcher "$work/d5")
  curl -s -X POST -H 'Content-Type: application/json' -d '{"downloadBytesPerSecond":8388608}' "${addr}api/limits" > /dev/null
  api "$addr" api/update > /dev/null
  python3 - "$addr" "$total5" <<'PY'
import http.client, json, sys, time, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
conn = http.client.HTTPConnection(u.hostname, u.port)
while True:
    conn.request("GET", "/api/state", headers={"Host": u.netloc})
    p = json.loads(conn.getresponse().read())["progress"]
    if p["done"] >= 0.6 * int(sys.argv[2]) or p["state"] != "downloading":
        break
    time.sleep(0.01)
PY
  if [ "$how" = pause ]; then
    api "$addr" api/pause > /dev/null
  else
    kill -9 "$(cat "$work/d5.pid")"; rm -f "$work/d5.pid"
    addr=$(start_launcher "$work/d5")
  fi
  sleep 0.3
  miss=$(missing "$work/d5/TAVU/game")
  before=$(sent)
  curl -s -X POST -H 'Content-Type: application/json' -d '{"downloadBytesPerSecond":0}' "${addr}api/limits" > /dev/null
  run_task "$addr" api/update > /dev/null
  after=$(sent)
  stop_launcher "$work/d5"; rm -rf "$work/d5" "$work/d5.out"
  python3 - "$how" "$miss" "$before" "$after" <<'PY'
import sys
how, miss, before, after = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
fetched = after - before
largest = 8 << 20
print(f"after a {how:5s} at 60 %: fetched {fetched / 2**20:6.2f} MiB, missing {miss / 2**20:6.2f} MiB "
      f"(goal: at most missing + {largest / 2**20:.0f} MiB, the largest file) {'ok' if fetched <= miss + largest else 'OVER'}")
PY
done
stop_nginx
rm -rf "$work/cont"
fi

[[ $parts == *3* ]] || exit 0
echo "== 3. verify of a $verifyMiB MiB release against xargs -P2 openssl dgst -sha256"
make_release "$work/ver" $((64 << 20)) $((verifyMiB / 64))
start_nginx "$work/ver"
addr=$(start_launcher "$work/dv")
run_task "$addr" api/update > /dev/null
stop_nginx
game=$work/dv/TAVU/game
find "$game" -name '*.bin' -print0 | xargs -0 cat > /dev/null  # page cache warm
tv=$(run_task "$addr" api/verify)
mv=$(hwm "$work/dv")
o0=$(date +%s.%N); find "$game" -name '*.bin' -print0 | xargs -0 -n 4 -P2 openssl dgst -sha256 > /dev/null; o1=$(date +%s.%N)
stop_launcher "$work/dv"
python3 - "$tv" "$o0" "$o1" "$mv" "$verifyMiB" <<'PY'
import sys
tv, o0, o1, m, mib = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
to = o1 - o0
print(f"launcher verify: {tv:6.2f} s  {mib / tv:7.1f} MiB/s")
print(f"xargs -P2 openssl: {to:6.2f} s  {mib / to:7.1f} MiB/s")
print(f"ratio (openssl time / launcher time): {to / tv:.2f}  (goal >= 0.9)   peak RSS {m / 1024:.1f} MiB (goal < 32)")
PY
