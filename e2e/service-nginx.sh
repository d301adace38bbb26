#!/usr/bin/env bash
# The game service behind Debian's nginx with the sample configuration of service/deploy/nginx: the
# site file as it stands (TLS with a throw-away certificate, the redirect from plain HTTP) plus a plain
# HTTP server on loopback that includes the same proxy settings, for the launcher. Through nginx: the
# owner signs in and publishes a release with a 100 MiB file (over TLS), and the launcher installs it;
# the service logs the client's address from X-Forwarded-For, and only nginx's entry counts.
# Usage: e2e/service-nginx.sh [build folder]   (default build/linux; run it inside a private network
# namespace: it listens on fixed loopback ports)
set -euo pipefail
cd "$(dirname "$0")/.."
. e2e/lib.sh
build=${1:-build/linux}
service=$build/service/tavu-service
launcher=$build/src/tavu-test-launcher
for f in "$service" "$launcher"; do [ -x "$f" ] || { echo "missing $f"; exit 1; }; done
command -v nginx > /dev/null || { echo "nginx is missing (scripts/deps.sh installs nginx-light)"; exit 1; }

# Below 32768, where Linux never takes a port for an outgoing connection (its default ephemeral range
# is 32768-60999): a port in that range can be held by a connection made just before, and bind fails.
svc_port=28780 plain_port=28781 http_port=28782 tls_port=28783
make_work tavu-nginx
fail() {
  echo "FAILED: $*" >&2
  for f in svc.log nginx/error.log launcher.out; do
    [ -s "$work/$f" ] && { echo "--- $f (last lines)"; tail -n 15 "$work/$f"; } >&2
  done
  exit 1
}

# ---- nginx with the sample configuration
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2> /dev/null
mkdir -p "$work/snippets"
cp service/deploy/nginx/tavu-proxy.conf "$work/snippets/"
# The site file with this machine's addresses: loopback ports instead of 80 and 443, the test
# certificate, the service's port.
sed -e "s|listen 80;|listen 127.0.0.1:$http_port;|" \
    -e "s|listen 443 ssl http2;|listen 127.0.0.1:$tls_port ssl http2;|" \
    -e '/listen \[::\]/d' \
    -e "s|server 127.0.0.1:8787;|server 127.0.0.1:$svc_port;|" \
    -e "s|/etc/letsencrypt/live/play.example.com/fullchain.pem|$work/cert.pem|" \
    -e "s|/etc/letsencrypt/live/play.example.com/privkey.pem|$work/key.pem|" \
    -e "s|include snippets/tavu-proxy.conf;|include $work/snippets/tavu-proxy.conf;|" \
    service/deploy/nginx/tavu.conf > "$work/tavu.conf"
grep -q "$work/cert.pem" "$work/tavu.conf" && grep -q "127.0.0.1:$tls_port ssl" "$work/tavu.conf" \
  || fail "the sample site file no longer has the lines this test adapts"
nginx_start "$work/nginx" <<SITE || fail "nginx did not start"
  access_log $work/nginx/access.log;
  include $work/tavu.conf;
  # The launcher's way in for this test: plain HTTP with the same proxy settings.
  server {
    listen 127.0.0.1:$plain_port;
    include $work/snippets/tavu-proxy.conf;
  }
SITE

# ---- the service behind it
service_start "$service" "$svc_port" "$work/svc" "$work/svc.log" --dev-signin --admins boss \
  --trusted-proxy 127.0.0.1 || fail "the service did not start"
tls="https://127.0.0.1:$tls_port"
plain="http://127.0.0.1:$plain_port"
for _ in $(seq 50); do curl -sfk "$tls/api/news" > /dev/null && break; sleep 0.1; done
curl -sfk "$tls/api/news" > /dev/null || fail "the service does not answer through nginx"

redirect=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "http://127.0.0.1:$http_port/api/news")
[ "$redirect" = "301 https://127.0.0.1/api/news" ] || fail "plain HTTP gave: $redirect"

# ---- the owner signs in (development sign-in) and publishes through nginx over TLS
token=$(dev_token "$tls" boss -k) || fail "the owner's sign-in"
rel=$work/release
make_release "$rel" "Game.exe=MZ the test game" web/index.html=$'<!doctype html><title>TAVU</title>\n' \
  "data/big.bin:$((100 << 20))"
# From another loopback address, with a forged X-Forwarded-For entry: the service must log the address
# nginx saw.
publish_files "$tls" "$token" "$rel" nginx-e2e Game.exe web/index.html data/big.bin \
  -- -k --interface 127.0.0.2 -H 'X-Forwarded-For: 203.0.113.66' || fail "publishing"
big_sum=$(sha256sum "$rel/data/big.bin" | cut -d' ' -f1)
grep -q " 127.0.0.2 PUT /api/admin/blob/$big_sum 200 " "$work/svc.log" \
  || fail "the access log does not name the client 127.0.0.2 for the upload"
if grep -q "203.0.113.66" "$work/svc.log"; then fail "the forged address reached the log"; fi

# ---- the launcher installs the release through nginx
launcher_start "$launcher" "$plain" "$work/launcher" "$work/launcher.out" || fail "the launcher did not start"
launcher_api "$launcher_addr" update > /dev/null
st=$(launcher_settle "$launcher_addr")
case $st in *'"state":"done"'*) ;; *) fail "install ended with: $st" ;; esac
game=$work/launcher/TAVU/game
for path in Game.exe web/index.html data/big.bin; do
  cmp -s "$rel/$path" "$game/$path" || fail "installed $path differs"
done
echo "service behind nginx: 100 MiB published over TLS and installed by the launcher through nginx"
