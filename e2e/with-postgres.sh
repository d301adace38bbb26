#!/usr/bin/env bash
# Runs a command with a throw-away PostgreSQL cluster: Debian's postgresql binaries, initdb in a
# temporary folder, the server on a free loopback port (no Unix socket outside that folder), run by
# an unprivileged user when started as root (PostgreSQL refuses to run as root). The command gets
# TAVU_TEST_DATABASE=postgresql://tavu@127.0.0.1:<port>/tavu (a superuser of that cluster, so the
# tests can make a schema per test). The cluster and its folder are removed afterwards, whatever the
# command's outcome; the command's exit code is this script's.
# Usage: e2e/with-postgres.sh <command> [arguments...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 <command> [arguments...]" >&2; exit 2; }
. "$(dirname "$0")/lib.sh"

bin=$(ls -d /usr/lib/postgresql/*/bin 2> /dev/null | sort -V | tail -n 1)
[ -n "$bin" ] && [ -x "$bin/initdb" ] ||
  { echo "PostgreSQL is missing (scripts/deps.sh installs postgresql)" >&2; exit 1; }

make_work tavu-pg
as_owner=()
if [ "$(id -u)" = 0 ]; then
  owner=${TAVU_PG_USER:-nobody}
  chown "$owner" "$work"
  as_owner=(runuser -u "$owner" --)
fi
chmod 700 "$work"

# At exit the cluster stops, before its folder is removed.
on_exit_run "${as_owner[@]}" "$bin/pg_ctl" -D "$work/data" -m immediate -w stop

# A free loopback port: bind port 0 and take what the kernel gave.
port=$(node -e "const s=require('net').createServer();s.listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")

cd "$work"
"${as_owner[@]}" "$bin/initdb" -D "$work/data" -U tavu -A trust -E UTF8 --locale=C.UTF-8 \
  --no-sync > "$work/initdb.log" 2>&1 || { cat "$work/initdb.log" >&2; exit 1; }
mkdir -p "$work/socket"
[ ${#as_owner[@]} -eq 0 ] || chown "$owner" "$work/socket"
# Durability is not what the tests check: no fsync keeps the cluster fast. Benchmarks set
# TAVU_PG_DURABLE=1 to keep PostgreSQL's defaults (every commit synced, as the service's SQLite does).
fast="-c fsync=off -c synchronous_commit=off -c full_page_writes=off"
[ "${TAVU_PG_DURABLE:-0}" = 1 ] && fast=""
"${as_owner[@]}" "$bin/pg_ctl" -D "$work/data" -w -t 30 -l "$work/server.log" \
  -o "-c listen_addresses=127.0.0.1 -p $port -k $work/socket $fast -c max_connections=300" \
  start > /dev/null || { cat "$work/server.log" >&2; exit 1; }
"${as_owner[@]}" "$bin/psql" -h 127.0.0.1 -p "$port" -U tavu -d postgres -q -v ON_ERROR_STOP=1 \
  -c "CREATE DATABASE tavu" > /dev/null
cd - > /dev/null

export TAVU_TEST_DATABASE="postgresql://tavu@127.0.0.1:$port/tavu"
set +e
"$@"
rc=$?
set -e
exit $rc
