#!/usr/bin/env bash
# The game service under a sign-in flood from one client: /api/news latency alone, then while 16
# connections hammer /auth/discord for 5 s. Prints both latencies, how the flood was answered, and how
# many sign-in rows it wrote (each one a synced database write).
# Usage: bench/service_load.sh [service executable]   (default build/linux/service/tavu-service; needs
# wrk; run it inside a private network namespace: it listens on a fixed loopback port)
set -euo pipefail
. "$(dirname "$0")/../e2e/lib.sh"
service=${1:-build/linux/service/tavu-service}
[ -x "$service" ] || { echo "build $service first"; exit 1; }
command -v wrk > /dev/null || { echo "wrk is missing (scripts/deps.sh installs it)"; exit 1; }
port=48790
make_work tavu-svc-bench
flag=()
"$service" --help | grep -q -- --dev-signin && flag=(--dev-signin)  # older builds lack the flag
service_start "$service" "$port" "$work/data" "$work/access.log" "${flag[@]}" ||
  { echo "the service did not start"; cat "$work/access.log"; exit 1; }

latency() {  # the 50th and 99th percentile of /api/news, one connection, 5 s
  wrk -t1 -c1 -d5s --latency "http://127.0.0.1:$port/api/news" |
    awk '/^ +50%/ {p50=$2} /^ +99%/ {p99=$2} /Requests\/sec/ {rps=$2} END {printf "p50 %s, p99 %s, %s req/s\n", p50, p99, rps}'
}
echo "/api/news alone:        $(latency)"
wrk -t1 -c16 -d5s "http://127.0.0.1:$port/auth/discord?port=47200" > "$work/flood.txt" &
flood=$!
sleep 0.2
echo "/api/news under flood:  $(latency)"
wait "$flood"
total=$(awk '/requests in/ {print $1}' "$work/flood.txt")
rows=$(grep -c ' GET /auth/discord 200 ' "$work/access.log" || true)
refused=$(grep -c ' GET /auth/discord 429 ' "$work/access.log" || true)
echo "flood: $total requests in 5 s; $rows answered 200 (a sign-in row each), $refused refused with 429"
