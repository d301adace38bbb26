#!/usr/bin/env bash
# Load while the launcher works, and idle connections on the game service.
#
# 1. The launcher installs a 1 GiB release (16 files of 64 MiB) from nginx (sendfile) over and over for
#    30 s, once undisturbed and once while the page's polling is multiplied: 1,000 GET /api/state a second
#    (wrk, 20 connections that each wait 20 ms between requests) and a liveness ping every 4 s. Prints the
#    download throughput of both runs, their ratio, the /api/state rate reached and the slowest ping.
# 2. The game service with 1,000 idle kept-alive connections open: /api/news latency under normal traffic
#    (4 connections, 10 s) against the same without the idle connections.
#
# Usage: bench/load.sh [build folder]   (default build/linux; needs nginx and wrk from scripts/deps.sh;
# run it inside a private network namespace: it listens on fixed loopback ports)
set -euo pipefail
. "$(dirname "$0")/../e2e/lib.sh"
build=${1:-build/linux}
launcher=$build/src/tavu-test-launcher
service=$build/service/tavu-service
for f in "$launcher" "$service"; do [ -x "$f" ] || { echo "build $f first"; exit 1; }; done
for t in nginx wrk python3 curl; do command -v $t > /dev/null || { echo "$t is missing (scripts/deps.sh)"; exit 1; }; done
make_work tavu-load
blob_port=48720
svc_port=48721
seconds=${LOAD_SECONDS:-30}

echo "== preparing a 1 GiB release"
mkdir -p "$work/srv/game/blob"
python3 - "$work/srv/game" <<'PY'
import hashlib, json, os, sys
game = sys.argv[1]
files = []
for i in range(16):
    data = os.urandom(64 << 20)
    h = hashlib.sha256(data).hexdigest()
    open(os.path.join(game, "blob", h), "wb").write(data)
    files.append({"path": f"data/pack{i:02d}.bin", "size": len(data), "sha256": h})
json.dump({"version": "load", "files": files, "total": sum(f["size"] for f in files)},
          open(os.path.join(game, "manifest.json"), "w"))
PY
chmod -R a+rX "$work"  # nginx's workers run as an unprivileged user
nginx_start "$work/nginx" 1 1024 <<SITE
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$blob_port; root $work/srv; }
SITE
sleep 0.3

VLX_NO_BROWSER=1 VLX_DATA_DIR="$work/data" "$launcher" "http://127.0.0.1:$blob_port" > "$work/launcher.out" 2>&1 < /dev/null &
launcher_pid=$!
on_exit_kill "$launcher_pid"
for _ in $(seq 100); do grep -q "launcher on" "$work/launcher.out" 2> /dev/null && break; sleep 0.1; done
addr=$(sed -n 's/^launcher on //p' "$work/launcher.out")
[ -n "$addr" ] || { cat "$work/launcher.out"; exit 1; }
post() { curl -s -X POST -H 'Content-Type: application/json' -d '{}' "$addr$1" > /dev/null; }
state() { curl -s "${addr}api/state" | python3 -c 'import json,sys; print(json.load(sys.stdin)["progress"]["state"])'; }

# Installs and uninstalls for $seconds s; prints the bytes installed and the seconds spent installing.
installs() {
  python3 - "$addr" "$seconds" <<'PY'
import json, sys, time, urllib.request
addr, seconds = sys.argv[1], float(sys.argv[2])
def call(route, method="POST"):
    req = urllib.request.Request(addr + route, data=b"{}" if method == "POST" else None, method=method,
                                 headers={"Content-Type": "application/json"})
    return json.load(urllib.request.urlopen(req))
end = time.monotonic() + seconds
installed = spent = 0
while time.monotonic() < end:
    t = time.monotonic()
    call("api/update")
    while True:
        p = call("api/state", "GET")["progress"]
        if p["state"] not in ("checking", "downloading"):
            break
        time.sleep(0.05)
    if p["state"] != "done":
        sys.exit(f"install ended in {p['state']}: {p['error']}")
    spent += time.monotonic() - t
    installed += 1 << 30
    call("api/uninstall")
print(installed, spent)
PY
}

echo "== the launcher installing for ${seconds} s, undisturbed"
read -r quiet_bytes quiet_s < <(installs)

echo "== the same with 1,000 /api/state a second and a ping every 4 s"
cat > "$work/pace.lua" <<'EOF'
function delay() return 20 end
EOF
wrk -t2 -c20 -d${seconds}s -s "$work/pace.lua" "${addr}api/state" > "$work/wrk-state.txt" &
wrk_pid=$!
(
  end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    curl -s -o /dev/null -w '%{time_total}\n' -X POST "${addr}__alive"
    sleep 4
  done > "$work/pings.txt"
) &
ping_pid=$!
read -r busy_bytes busy_s < <(installs)
wait "$wrk_pid" "$ping_pid"
state_rate=$(awk '/Requests\/sec/ {print $2}' "$work/wrk-state.txt")
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$launcher_pid/status")
python3 - "$quiet_bytes" "$quiet_s" "$busy_bytes" "$busy_s" "$state_rate" "$work/pings.txt" "$hwm" <<'PY'
import sys
qb, qs, bb, bs = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
pings = [float(x) * 1000 for x in open(sys.argv[6]).read().split()]
q, b = qb / qs / 2**20, bb / bs / 2**20
print(f"download undisturbed:  {q:7.1f} MiB/s ({qb / 2**30:.0f} GiB in {qs:.1f} s)")
print(f"download under load:   {b:7.1f} MiB/s ({bb / 2**30:.0f} GiB in {bs:.1f} s)  ratio {b / q:.2f} (goal >= 0.90)")
print(f"/api/state rate:       {float(sys.argv[5]):7.0f} req/s")
print(f"pings:                 {len(pings)}, slowest {max(pings):.1f} ms (goal < 100 ms)")
print(f"launcher peak resident memory: {int(sys.argv[7]) / 1024:.1f} MiB")
PY
kill "$launcher_pid" 2> /dev/null || true

echo "== the game service: /api/news with and without 1,000 idle connections"
service_start "$service" "$svc_port" "$work/svc" "$work/service.log" --dev-signin ||
  { echo "the service did not start"; cat "$work/service.log"; exit 1; }
news() {
  wrk -t2 -c4 -d10s --latency "http://127.0.0.1:$svc_port/api/news" |
    awk '/^ +50%/ {p50=$2} /^ +99%/ {p99=$2} /Requests\/sec/ {rps=$2} END {printf "p50 %s, p99 %s, %s req/s\n", p50, p99, rps}'
}
echo "/api/news, no idle connections:    $(news)"
# 1,000 connections that each make one request and then stay open without another.
python3 - "$svc_port" > "$work/idle.txt" 2>&1 <<'PY' &
import socket, sys, time
port = int(sys.argv[1])
conns = []
for _ in range(1000):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /api/news HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    conns.append(s)
time.sleep(0.5)
alive = 0
for s in conns:
    s.settimeout(0.2)
    try:
        if s.recv(65536):
            alive += 1
    except OSError:
        pass
print(f"{alive} of 1000 idle connections answered", flush=True)
time.sleep(60)
PY
on_exit_kill $!
for _ in $(seq 100); do [ -s "$work/idle.txt" ] && break; sleep 0.1; done
cat "$work/idle.txt"
echo "/api/news, 1,000 idle connections: $(news)"
open=$(ss -Htn state established "( sport = :$svc_port )" | wc -l)
echo "connections the service still holds open: $open"
