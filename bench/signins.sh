#!/usr/bin/env bash
# Sign-ins on PostgreSQL (synced commits) with two instances behind nginx:
#  1. 50 players signing in at once, 5 rounds: failures and p99 of a whole sign-in
#     (goal: 0 failures, p99 under 300 ms);
#  2. /api/news (wrk, 10 s) unflooded, then during a flood of sign-in starts from ever new loopback
#     addresses, with a legitimate player signing in every 250 ms meanwhile (goal: at least half
#     the unflooded rate, p99 under 100 ms, the player's sign-ins mostly succeed). The flood runs
#     once with the instances' default sign-in budget and once with --signin-budget 0 (none).
# Usage: bench/signins.sh [build folder] [flood seconds]   (default build/linux, 10; starts a
# throw-away PostgreSQL through e2e/with-postgres.sh unless TAVU_TEST_DATABASE is set; listens on
# fixed loopback ports)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${TAVU_TEST_DATABASE:-}" ]; then
  TAVU_PG_DURABLE=1 exec e2e/with-postgres.sh "$0" "$@"
fi
build=${1:-build/linux}
seconds=${2:-10}
service=$build/service/tavu-service
[ -x "$service" ] || { echo "build $service first"; exit 1; }
for tool in wrk nginx psql node; do command -v $tool > /dev/null || { echo "$tool is missing"; exit 1; }; done
port_a=28805 port_b=28806 nginx_port=28807  # below Linux's ephemeral range
. e2e/lib.sh
make_work tavu-signins

start_instance() {  # port data-folder database [options...]
  local port=$1 data=$2 db=$3
  shift 3
  service_spawn "$service" "$port" "$data" "$work/service.log" --database "$db" --dev-signin \
    --admins boss --access-log 0 --trusted-proxy 127.0.0.1 "$@"
  service_wait "$port" "$service_pid" || { echo "the instance on $port did not start"; exit 1; }
}

start_nginx() {  # a folder of its own for each set-up
  nginx_start "$work/nginx-$1" 2 4096 <<SITE || { echo "nginx did not start"; exit 1; }
  access_log off;
  upstream tavu_service {
    server 127.0.0.1:$port_a;
    server 127.0.0.1:$port_b;
    keepalive 64;
  }
  server {
    listen 127.0.0.1:$nginx_port;
    include $PWD/service/deploy/nginx/tavu-proxy.conf;
  }
SITE
}

news() {  # label
  wrk -t1 -c16 -d"${seconds}s" --latency "http://127.0.0.1:$nginx_port/api/news" > "$work/wrk.txt"
  awk -v label="$1" '/^ +99%/ {p99=$2} /Requests\/sec/ {rps=$2}
    END {printf "%-34s /api/news %8s req/s   p99 %s\n", label, rps, p99}' "$work/wrk.txt"
}

setup() {  # name [instance options...]
  local name=$1
  shift
  psql "$TAVU_TEST_DATABASE" -q -c "SET client_min_messages = warning" \
    -c "DROP DATABASE IF EXISTS $name" -c "CREATE DATABASE $name" > /dev/null
  local db="${TAVU_TEST_DATABASE%/*}/$name"
  start_instance $port_a "$work/$name" "$db" "$@"
  start_instance $port_b "$work/$name" "$db" "$@"
  start_nginx "$name"
}

base="http://127.0.0.1:$nginx_port"
echo "$(nproc) cores (load now: $(cut -d' ' -f1 /proc/loadavg))"
# TAVU_BENCH_BUDGET: a --signin-budget for the first set-up (default: the service's own default).
budget=()
[ -n "${TAVU_BENCH_BUDGET:-}" ] && budget=(--signin-budget "$TAVU_BENCH_BUDGET")
setup bench_burst "${budget[@]}"
echo "50 players signing in at once, 5 rounds: $(node bench/signins.mjs burst "$base" 50 5)"
news "unflooded"
node bench/signins.mjs flood "$base" "$((seconds + 2))" 64 > "$work/flood.json" &
sleep 1
news "flood, budget ${TAVU_BENCH_BUDGET:-default}"
wait $!
echo "  flood and player: $(cat "$work/flood.json")"
stop_processes

setup bench_nobudget --signin-budget 0
news "unflooded (no budget)"
node bench/signins.mjs flood "$base" "$((seconds + 2))" 64 > "$work/flood.json" &
sleep 1
news "flood, --signin-budget 0"
wait $!
echo "  flood and player: $(cat "$work/flood.json")"
