#!/usr/bin/env bash
# The README's CDN recipe end to end: the service with --blob-base, and Debian's nginx, its workers running
# as another user (nobody, when this runs as root), with `root` on the service's blob folder. The owner
# publishes a release, the launcher installs it with every blob GET redirected to nginx; then the blob
# modes an older version left (folders 0700, blobs 0600) are mended when the service starts again.
# Usage: e2e/service-cdn.sh [build folder]   (default build/linux; run it inside a private network
# namespace: it listens on fixed loopback ports)
set -euo pipefail
cd "$(dirname "$0")/.."
. e2e/lib.sh
build=${1:-build/linux}
service=$build/service/tavu-service
launcher=$build/src/tavu-test-launcher
for f in "$service" "$launcher"; do [ -x "$f" ] || { echo "missing $f"; exit 1; }; done
command -v nginx > /dev/null || { echo "nginx is missing (scripts/deps.sh installs nginx-light)"; exit 1; }

svc_port=28790 cdn_port=28791  # below Linux's ephemeral range, as in service-nginx.sh
make_work tavu-cdn
fail() {
  echo "FAILED: $*" >&2
  for f in svc.log nginx/error.log launcher.out; do
    [ -s "$work/$f" ] && { echo "--- $f (last lines)"; tail -n 15 "$work/$f"; } >&2
  done
  exit 1
}

[ "$(id -u)" = 0 ] ||
  echo "note: not root, so nginx's workers run as this user and the file modes are not put to the test"
# The folder above the data folder is the operator's (here: passable by anyone); the data folder and
# what is in it are the service's.
chmod 711 "$work"
# The recipe: root on the blob folder, whose layout is <ab>/<sha256>.
nginx_start "$work/nginx" 1 64 <<SITE || fail "nginx did not start"
  access_log $work/nginx/access.log;
  server {
    listen 127.0.0.1:$cdn_port;
    root $work/svc/blobs;
    add_header Cache-Control "public, max-age=31536000, immutable";
  }
SITE

start_service() {
  # The service's own umask is 077 whatever it is started with; 022 here shows that nothing depends on
  # the caller's.
  local mask
  mask=$(umask)
  umask 022
  service_start "$service" "$svc_port" "$work/svc" "$work/svc.log" --dev-signin --admins boss \
    --blob-base "http://127.0.0.1:$cdn_port" || fail "the service did not start"
  umask "$mask"
}
start_service
base="http://127.0.0.1:$svc_port"

# ---- the owner publishes a release
token=$(dev_token "$base" boss) || fail "the owner's sign-in"
rel=$work/release
paths=(Game.exe web/index.html data/big.bin)
make_release "$rel" "Game.exe=MZ the test game" web/index.html=$'<!doctype html><title>TAVU</title>\n' \
  "data/big.bin:$((4 << 20))"
publish_files "$base" "$token" "$rel" cdn-e2e "${paths[@]}" || fail "publishing"

# Every blob: the service redirects, nginx serves it.
check_blobs() {
  for path in "${paths[@]}"; do
    sum=$(sha256sum "$rel/$path" | cut -d' ' -f1)
    got=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$base/game/blob/$sum")
    [ "$got" = "302 http://127.0.0.1:$cdn_port/${sum:0:2}/$sum" ] || fail "$1: the service answered $got for $path"
    code=$(curl -s -o "$work/blob" -w '%{http_code}' "http://127.0.0.1:$cdn_port/${sum:0:2}/$sum")
    [ "$code" = 200 ] || fail "$1: nginx answered $code for $path"
    cmp -s "$work/blob" "$rel/$path" || fail "$1: nginx served other bytes for $path"
  done
}
check_blobs "fresh data folder"

# ---- the launcher installs it, its downloads redirected to nginx
launcher_start "$launcher" "$base" "$work/launcher" "$work/launcher.out" || fail "the launcher did not start"
launcher_api "$launcher_addr" update > /dev/null
st=$(launcher_settle "$launcher_addr")
case $st in *'"state":"done"'*) ;; *) fail "install ended with: $st" ;; esac
for path in "${paths[@]}"; do
  cmp -s "$rel/$path" "$work/launcher/TAVU/game/$path" || fail "installed $path differs"
done
served=$(grep -c ' 200 ' "$work/nginx/access.log" || true)
[ "$served" -ge 6 ] || fail "nginx served $served blobs, not the launcher's 3 besides the 3 checked"

# ---- a data folder as an older version left it: private throughout; the next start mends it
kill "$service_pid"
wait "$service_pid" 2>/dev/null || true
chmod 700 "$work/svc" "$work/svc/blobs"
find "$work/svc/blobs" -mindepth 1 -type d -exec chmod 700 {} +
find "$work/svc/blobs" -type f -exec chmod 600 {} +
if [ "$(id -u)" = 0 ]; then
  code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$cdn_port/${sum:0:2}/$sum")
  [ "$code" = 403 ] || fail "with private modes nginx answered $code (this test would not see the fault)"
fi
start_service
check_blobs "after a start over an older data folder"
for f in "$work/svc/tavu.db" "$work/svc/tmp" "$work/svc/instances"; do
  m=$(stat -c %a "$f")
  case $m in 600|700) ;; *) fail "$f is $m, not private" ;; esac
done
echo "CDN recipe: blobs published, redirected and served by nginx as another user; older modes mended at start"
