#!/usr/bin/env bash
# The README's CDN recipe end to end: the service with --blob-base, and Debian's nginx, its workers running
# as another user (nobody, when this runs as root), with `root` on the service's blob folder. The owner
# publishes a release, the launcher installs it with every blob GET redirected to nginx; then the blob
# modes an older version left (folders 0700, blobs 0600) are mended when the service starts again.
# Usage: e2e/service-cdn.sh [build folder]   (default build/linux; run it inside a private network
# namespace: it listens on fixed loopback ports)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
service=$build/service/tavu-service
launcher=$build/src/tavu-test-launcher
for f in "$service" "$launcher"; do [ -x "$f" ] || { echo "missing $f"; exit 1; }; done
command -v nginx > /dev/null || { echo "nginx is missing (scripts/deps.sh installs nginx-light)"; exit 1; }

svc_port=28790 cdn_port=28791  # below Linux's ephemeral range, as in service-nginx.sh
work=$(mktemp -d /tmp/tavu-cdn.XXXXXX)
svc_pid=
pids=()
cleanup() {
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  [ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  for f in svc.log nginx-error.log launcher.out; do
    [ -s "$work/$f" ] && { echo "--- $f (last lines)"; tail -n 15 "$work/$f"; } >&2
  done
  exit 1
}

user_line=""
if [ "$(id -u)" = 0 ]; then
  user_line="user nobody nogroup;"
else
  echo "note: not root, so nginx's workers run as this user and the file modes are not put to the test"
fi
# The folder above the data folder is the operator's (here: passable by anyone); the data folder and
# what is in it are the service's.
chmod 711 "$work"
mkdir -p "$work/ngx"
chmod 777 "$work/ngx"
cat > "$work/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx-access.log;
  client_body_temp_path $work/ngx/body;
  proxy_temp_path $work/ngx/proxy;
  fastcgi_temp_path $work/ngx/fastcgi;
  uwsgi_temp_path $work/ngx/uwsgi;
  scgi_temp_path $work/ngx/scgi;
  # The recipe: root on the blob folder, whose layout is <ab>/<sha256>.
  server {
    listen 127.0.0.1:$cdn_port;
    root $work/svc/blobs;
    add_header Cache-Control "public, max-age=31536000, immutable";
  }
}
CONF

start_service() {
  # The service's own umask is 077 whatever it is started with; 022 here shows that nothing depends on
  # the caller's.
  (umask 022; exec "$service" --listen "127.0.0.1:$svc_port" --data "$work/svc" --dev-signin --admins boss \
    --blob-base "http://127.0.0.1:$cdn_port" > "$work/svc.out" 2>> "$work/svc.log") &
  svc_pid=$!
  for _ in $(seq 50); do curl -sf "http://127.0.0.1:$svc_port/api/news" > /dev/null && return; sleep 0.1; done
  fail "the service did not start"
}
start_service
nginx -t -q -e "$work/nginx-error.log" -c "$work/nginx.conf" || fail "nginx -t"
nginx -e "$work/nginx-error.log" -c "$work/nginx.conf" || fail "nginx did not start"
base="http://127.0.0.1:$svc_port"

# ---- the owner publishes a release
state=$(curl -sf "$base/auth/discord?port=47219" | sed -n 's/.*name="state" value="\([0-9a-f]*\)".*/\1/p')
location=$(curl -s -o /dev/null -D - -H 'Content-Type: application/x-www-form-urlencoded' \
  --data "state=$state&name=boss" "$base/auth/dev" | tr -d '\r' | sed -n 's/^location: //Ip')
token=$(printf '%s' "$location" | sed -n 's/.*#token=\([0-9a-f]*\).*/\1/p')
[ ${#token} = 64 ] || fail "sign-in gave: $location"
rel=$work/release
mkdir -p "$rel/web" "$rel/data"
printf 'MZ the test game' > "$rel/Game.exe"
printf '<!doctype html><title>TAVU</title>\n' > "$rel/web/index.html"
head -c $((4 << 20)) /dev/urandom > "$rel/data/big.bin"
paths=(Game.exe web/index.html data/big.bin)
entries=()
total=0
for path in "${paths[@]}"; do
  sum=$(sha256sum "$rel/$path" | cut -d' ' -f1)
  size=$(stat -c %s "$rel/$path")
  total=$((total + size))
  entries+=("{\"path\":\"$path\",\"size\":$size,\"sha256\":\"$sum\"}")
  code=$(curl -s -o "$work/put.out" -w '%{http_code}' -X PUT -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/octet-stream' --data-binary "@$rel/$path" "$base/api/admin/blob/$sum")
  [ "$code" = 200 ] || fail "upload of $path: $code $(cat "$work/put.out")"
done
manifest="{\"manifest\":{\"version\":\"cdn-e2e\",\"files\":[$(IFS=,; echo "${entries[*]}")],\"total\":$total}}"
code=$(curl -s -o "$work/release.out" -w '%{http_code}' -H "Authorization: Bearer $token" \
  -H 'Content-Type: application/json' --data "$manifest" "$base/api/admin/release")
[ "$code" = 200 ] || fail "release: $code $(cat "$work/release.out")"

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
VLX_NO_BROWSER=1 VLX_DATA_DIR="$work/launcher" "$launcher" "$base" > "$work/launcher.out" 2>&1 < /dev/null &
pids+=($!)
for _ in $(seq 100); do grep -q "launcher on" "$work/launcher.out" 2>/dev/null && break; sleep 0.1; done
addr=$(sed -n 's/^launcher on //p' "$work/launcher.out")
[ -n "$addr" ] || fail "the launcher did not start"
api() { curl -s -X POST -H 'Content-Type: application/json' -d '{}' "${addr%/}/api/$1"; }
api update > /dev/null
for _ in $(seq 600); do
  st=$(api state)
  case $st in *'"state":"downloading"'*|*'"state":"checking"'*) sleep 0.1 ;; *) break ;; esac
done
case $st in *'"state":"done"'*) ;; *) fail "install ended with: $st" ;; esac
for path in "${paths[@]}"; do
  cmp -s "$rel/$path" "$work/launcher/TAVU/game/$path" || fail "installed $path differs"
done
served=$(grep -c ' 200 ' "$work/nginx-access.log" || true)
[ "$served" -ge 6 ] || fail "nginx served $served blobs, not the launcher's 3 besides the 3 checked"

# ---- a data folder as an older version left it: private throughout; the next start mends it
kill "$svc_pid"
wait "$svc_pid" 2>/dev/null || true
svc_pid=
chmod 700 "$work/svc" "$work/svc/blobs"
find "$work/svc/blobs" -mindepth 1 -type d -exec chmod 700 {} +
find "$work/svc/blobs" -type f -exec chmod 600 {} +
if [ -n "$user_line" ]; then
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
