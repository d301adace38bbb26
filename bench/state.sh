#!/usr/bin/env bash
# State endpoint benchmark: `wrk -t1 -c10` against the launcher's /api/state, and against nginx serving a
# static file of the same bytes, in the same run. Prints both request rates and their ratio.
# Usage: bench/state.sh [build folder] [seconds]   (default build/linux, 10 s; needs nginx and wrk)
# Run it inside its own network namespace when other programs use the launcher's ports:
#   unshare -n bash -c 'ip link set lo up; bench/state.sh'
set -euo pipefail
. "$(dirname "$0")/../e2e/lib.sh"
build=${1:-build/linux}
seconds=${2:-10}
launcher=$build/src/tavu-test-launcher
[ -x "$launcher" ] || { echo "build $launcher first"; exit 1; }
command -v nginx >/dev/null && command -v wrk >/dev/null || { echo "needs nginx and wrk (scripts/deps.sh)"; exit 1; }
make_work tavu-state-bench

VLX_NO_BROWSER=1 VLX_DATA_DIR="$work/data" "$launcher" http://127.0.0.1:9 >"$work/launcher.out" 2>&1 &
on_exit_kill $!
for _ in $(seq 50); do grep -q "launcher on" "$work/launcher.out" 2>/dev/null && break; sleep 0.1; done
address=$(sed -n 's/^launcher on \(.*\)$/\1/p' "$work/launcher.out")
[ -n "$address" ] || { echo "the launcher did not start"; cat "$work/launcher.out"; exit 1; }

# nginx serves the very bytes /api/state answers, as a static file.
mkdir -p "$work/www"
curl -s "${address}api/state" >"$work/www/state.json"
port=48712
chmod -R a+rX "$work"  # nginx's workers run as another user
nginx_start "$work/nginx" 1 1024 <<SITE
  access_log off;
  sendfile on;
  server { listen 127.0.0.1:$port; root $work/www; location / { default_type application/json; } }
SITE
sleep 0.3

rate() { wrk -t1 -c10 -d"${seconds}s" "$1" | awk '/Requests\/sec/ {print $2}'; }
bytes=$(wc -c <"$work/www/state.json")
launcherRate=$(rate "${address}api/state")
nginxRate=$(rate "http://127.0.0.1:$port/state.json")
echo "state object: $bytes bytes"
echo "launcher /api/state: $launcherRate requests/s"
echo "nginx static file:   $nginxRate requests/s"
awk -v a="$launcherRate" -v b="$nginxRate" 'BEGIN { printf "ratio: %.2f (goal: at least 0.5)\n", a / b }'
