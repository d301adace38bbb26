#!/usr/bin/env bash
# Two instances of the game service behind one Debian nginx, sharing one PostgreSQL database and one
# data folder (blobs, launcher package), as a service past one machine runs. nginx spreads requests
# over both; the owner signs in (the sign-in form comes from one instance, its answer goes to either),
# launcher A publishes a release folder through its /api/publish, launcher B installs it; both
# instances must have served part of the road.
# Usage: e2e/service-nginx-pg.sh [build folder]   (default build/linux; it starts a throw-away
# PostgreSQL itself through e2e/with-postgres.sh unless TAVU_TEST_DATABASE is set; run it inside a
# private network namespace: it listens on fixed loopback ports)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${TAVU_TEST_DATABASE:-}" ] || exec e2e/with-postgres.sh "$0" "$@"
. e2e/lib.sh
build=${1:-build/linux}
service=$build/service/tavu-service
launcher=$build/src/tavu-test-launcher
for f in "$service" "$launcher"; do [ -x "$f" ] || { echo "missing $f"; exit 1; }; done
command -v nginx > /dev/null || { echo "nginx is missing (scripts/deps.sh installs nginx-light)"; exit 1; }

# Below 32768, where Linux never takes a port for an outgoing connection (its default ephemeral range
# is 32768-60999): a port in that range can be held by a connection made just before, and bind fails.
port_a=28790 port_b=28791 plain_port=28792
make_work tavu-nginx-pg
fail() {
  echo "FAILED: $*" >&2
  for f in a.log b.log nginx/error.log launcher-a.out launcher-b.out; do
    [ -s "$work/$f" ] && { echo "--- $f (last lines)"; tail -n 15 "$work/$f"; } >&2
  done
  exit 1
}

# ---- nginx: the sample proxy settings, an upstream of both instances
nginx_start "$work/nginx" <<SITE || fail "nginx did not start"
  access_log $work/nginx/access.log;
  upstream tavu_service {
    server 127.0.0.1:$port_a;
    server 127.0.0.1:$port_b;
    keepalive 32;
  }
  server {
    listen 127.0.0.1:$plain_port;
    include $PWD/service/deploy/nginx/tavu-proxy.conf;
  }
SITE

# ---- two instances, one database, one data folder
for name in a b; do
  port_var=port_$name
  service_spawn "$service" "${!port_var}" "$work/shared" "$work/$name.log" \
    --database "$TAVU_TEST_DATABASE" --dev-signin --admins boss --trusted-proxy 127.0.0.1
done
plain="http://127.0.0.1:$plain_port"
for port in $port_a $port_b; do
  service_wait "$port" || fail "the instance on $port does not answer"
done

# ---- the owner signs in through nginx
token=$(dev_token "$plain" boss) || fail "the owner's sign-in"

# ---- launcher A publishes a release folder, launcher B installs it, both through nginx
rel=$work/release
make_release "$rel" "Game.exe=MZ the test game" web/index.html=$'<!doctype html><title>TAVU</title>\n' \
  data/part{1,2,3,4,5,6}.bin:$((1 << 20))

launcher_start "$launcher" "$plain" "$work/launcher-a" "$work/launcher-a.out" || fail "launcher a did not start"
addr_a=$launcher_addr
reply=$(launcher_api "$addr_a" publish "{\"dir\":\"$rel\",\"token\":\"$token\"}")
case $reply in *'"publishing"'*|*'"done"'*) ;; *) fail "publish was refused: $reply" ;; esac
st=$(launcher_settle "$addr_a")
case $st in *'"state":"done"'*) ;; *) fail "publish ended with: $st" ;; esac
version=$(curl -sf "$plain/game/manifest.json" | sed -n 's/.*"version":"\([^"]*\)".*/\1/p')
[ -n "$version" ] || fail "no manifest after the publish"

launcher_start "$launcher" "$plain" "$work/launcher-b" "$work/launcher-b.out" || fail "launcher b did not start"
launcher_api "$launcher_addr" update > /dev/null
st=$(launcher_settle "$launcher_addr")
case $st in *'"state":"done"'*) ;; *) fail "install ended with: $st" ;; esac
game=$work/launcher-b/TAVU/game
for path in Game.exe web/index.html data/part{1,2,3,4,5,6}.bin; do
  cmp -s "$rel/$path" "$game/$path" || fail "installed $path differs"
done

# ---- both instances took part, and both see the same release and accounts
for name in a b; do
  grep -q " /api/admin/blob/[0-9a-f]* 200 \| /game/blob/[0-9a-f]* 200 " "$work/$name.log" ||
    fail "instance $name served no blob"
done
for port in $port_a $port_b; do
  got=$(curl -sf "http://127.0.0.1:$port/game/manifest.json" | sed -n 's/.*"version":"\([^"]*\)".*/\1/p')
  [ "$got" = "$version" ] || fail "the instance on $port gives version '$got', not $version"
  me=$(curl -sf -H "Authorization: Bearer $token" "http://127.0.0.1:$port/api/me")
  case $me in *'"name":"boss"'*) ;; *) fail "the instance on $port does not know the owner: $me" ;; esac
done
echo "two instances behind nginx on one PostgreSQL: release $version published by launcher A and installed by launcher B"
