#!/usr/bin/env bash
# Signed-in players against the game service for 30 s each (wrk with bench/players.lua: /api/me and
# /api/shop reads with 10% buys), in three set-ups: SQLite with one instance, PostgreSQL with one
# instance, PostgreSQL with two instances behind nginx. Prints requests per second, p50 and p99
# latency, and how many buys went through, for each.
# Usage: bench/players.sh [build folder] [seconds]   (default build/linux, 30; starts a throw-away
# PostgreSQL with synced commits through e2e/with-postgres.sh unless TAVU_TEST_DATABASE is set; run
# it inside a private network namespace: it listens on fixed loopback ports)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${TAVU_TEST_DATABASE:-}" ]; then
  TAVU_PG_DURABLE=1 exec e2e/with-postgres.sh "$0" "$@"
fi
. e2e/lib.sh
build=${1:-build/linux}
seconds=${2:-30}
service=$build/service/tavu-service
[ -x "$service" ] || { echo "build $service first"; exit 1; }
for tool in wrk nginx psql; do command -v $tool > /dev/null || { echo "$tool is missing"; exit 1; }; done
players=${TAVU_BENCH_PLAYERS:-300}
connections=${TAVU_BENCH_CONNECTIONS:-32}
port_a=48795 port_b=48796 nginx_port=48797
make_work tavu-players

start_instance() {  # port data-folder [database address]
  local db=()
  [ -n "${3:-}" ] && db=(--database "$3")
  # Every player comes from one address here: the per-address limits are lifted.
  service_start "$service" "$1" "$2" "$work/service.log" "${db[@]}" --dev-signin --admins boss \
    --access-log 0 --signin-limit 1000000 --write-limit 1000000 --trusted-proxy 127.0.0.1 ||
    { echo "the service on port $1 did not start"; tail -n 15 "$work/service.log"; exit 1; }
}

start_nginx() {
  nginx_start "$work/nginx" 2 1024 <<SITE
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

sign_in() {  # base name -> token
  local state location
  state=$(curl -sf "$1/auth/discord?port=47219" | sed -n 's/.*name="state" value="\([0-9a-f]*\)".*/\1/p')
  location=$(curl -s -o /dev/null -D - -H 'Content-Type: application/x-www-form-urlencoded' \
    --data "state=$state&name=$2" "$1/auth/dev" | tr -d '\r' | sed -n 's/^location: //Ip')
  printf '%s\n' "$location" | sed -n 's/.*#token=\([0-9a-f]*\).*/\1/p'
}

prepare() {  # base: signs in the players, gives each 20000 coins, writes the day's items
  local admin
  admin=$(sign_in "$1" boss)
  export -f sign_in
  seq "$players" | xargs -P 4 -I{} bash -c 'sign_in "$0" "player{}"' "$1" > "$work/tokens"
  for i in $(seq "$players"); do
    curl -sf -o /dev/null -H "Authorization: Bearer $admin" -H 'Content-Type: application/json' \
      --data "{\"user\":\"player$i\",\"delta\":20000}" "$1/api/admin/coins"
  done
  curl -sf -H "Authorization: Bearer $admin" "$1/api/shop" |
    grep -o '"featured":\[[^]]*\]\|"daily":\[[^]]*\]' | grep -o '"[a-z]*\.[a-z.]*"' | tr -d '"' > "$work/items"
  [ "$(wc -l < "$work/tokens")" = "$players" ] || { echo "sign-in failed"; exit 1; }
}

run() {  # label base
  prepare "$2"
  TAVU_BENCH_TOKENS=$work/tokens TAVU_BENCH_ITEMS=$work/items \
    wrk -t2 -c"$connections" -d"${seconds}s" --latency -s bench/players.lua "$2" > "$work/wrk.txt"
  awk -v label="$1" '
    /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} /Requests\/sec/ {rps=$2}
    /Non-2xx or 3xx responses/ {refused=$5}
    /requests in/ {total=$1}
    END {printf "%-28s %8s req/s   p50 %-8s p99 %-8s (%s requests, %s answered non-2xx: refused buys)\n", label, rps, p50, p99, total, refused+0}' "$work/wrk.txt"
}

newdb() {  # name -> the address of a fresh database of that name on the cluster
  psql "$TAVU_TEST_DATABASE" -q -c "SET client_min_messages = warning" \
    -c "DROP DATABASE IF EXISTS $1" -c "CREATE DATABASE $1" > /dev/null
  printf '%s\n' "${TAVU_TEST_DATABASE%/*}/$1"
}

echo "players: $players, connections: $connections, $seconds s each, $(nproc) cores (load now: $(cut -d' ' -f1 /proc/loadavg))"
start_instance $port_a "$work/sqlite"
run "SQLite, 1 instance" "http://127.0.0.1:$port_a"
stop_processes

db=$(newdb bench_one)
start_instance $port_a "$work/pg1" "$db"
run "PostgreSQL, 1 instance" "http://127.0.0.1:$port_a"
stop_processes

db=$(newdb bench_two)
start_instance $port_a "$work/pg2" "$db"
start_instance $port_b "$work/pg2" "$db"
start_nginx
run "PostgreSQL, 2 inst. + nginx" "http://127.0.0.1:$nginx_port"
stop_processes
