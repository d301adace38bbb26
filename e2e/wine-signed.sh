#!/usr/bin/env bash
# Signed releases on Windows, under Wine (BCrypt and crypt32): the owner's launcher A makes its signing key
# (the console's route), which OpenSSL reads back; the reference service, given the public key, accepts
# the release A publishes, so A's signature verifies; a player's launcher B built with that public key
# (the test launcher, which takes it on its command line) installs the signed release; a copy of the
# release whose manifest differs in one byte is refused with its text and no file is fetched.
# Usage: e2e/wine-signed.sh   (after both presets are built)
set -euo pipefail
cd "$(dirname "$0")/.."
. e2e/lib.sh
exe=build/windows/src/tavu-test-launcher.exe
game=build/windows/tools/Game.exe
service=build/linux/service/tavu-service
for f in "$exe" "$game" "$service"; do [ -f "$f" ] || { echo "missing $f"; exit 1; }; done

make_work tavu-wine-signed
fail() { echo "wine-signed: FAILED: $*"; exit 1; }

rel=$work/release
make_release "$rel" "Game.exe<$game" web/index.html=$'<!doctype html><title>TAVU signed</title>\n' data/one.bin:200000
rel0=$work/release-0
make_release "$rel0" "Game.exe<$game" web/index.html=$'<!doctype html><p>0</p>\n'

# The service with an unsigned first release and the "admin" account.
"$service" demo --data "$work/svc" --release "$rel0" > "$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "demo"; }
start_service() {
  service_start "$service" 8787 "$work/svc" "$work/svc.log" --dev-signin "$@" || fail "the service did not start"
}
start_service

export WINEPREFIX=$PWD/build/windows/wineprefix WINEDEBUG=-all
# start_launcher NAME [key file]: a Windows test launcher with its own data folder; sets addr.
start_launcher() {
  mkdir -p "$work/$1"
  local data key=()
  data=$(winepath -w "$work/$1" 2>/dev/null | tr -d '\r')
  [ -n "$data" ] || fail "winepath"
  [ $# -gt 1 ] && key=("$(winepath -w "$2" 2>/dev/null | tr -d '\r')")
  : > "$work/$1.out"
  VLX_NO_BROWSER=1 VLX_DATA_DIR="$data" wine "$exe" http://127.0.0.1:8787 "${key[@]}" > "$work/$1.out" 2>&1 &
  on_exit_kill $!
  addr=
  for _ in $(seq 600); do
    addr=$(sed -n 's/^launcher on \(http:[^ ]*\/\).*/\1/p' "$work/$1.out" | tr -d '\r')
    [ -n "$addr" ] && return
    sleep 0.2
  done
  cat "$work/$1.out"
  fail "no start line from $1"
}
post() { curl -sf -X POST -H 'Content-Type: application/json' -d "${3:-{\}}" "$1$2"; }
field() { python3 -c "import json,sys; v = json.load(sys.stdin)$1; sys.stdout.write(v if isinstance(v, str) else str(v) + chr(10))"; }
wait_task() {
  local state=
  for _ in $(seq 300); do
    state=$(curl -sf "${1}api/state" | python3 -c 'import json,sys; p=json.load(sys.stdin)["progress"]; print(p["state"], p["error"])')
    case $state in downloading*|checking*|publishing*) sleep 0.2;; *) break;; esac
  done
  echo "$state"
}

# 1. A makes the key pair through BCrypt; OpenSSL reads the private key and finds the same public key.
start_launcher a
a=$addr
post "$a" api/signing-key/create | field '["publicKey"]' > "$work/release-public.pem" || fail "key creation"
grep -q 'BEGIN PUBLIC KEY' "$work/release-public.pem" || fail "no public key in the reply"
key=$work/a/TAVU/release-key.pem
[ -f "$key" ] || fail "no release-key.pem in A's data folder"
openssl ec -in "$key" -pubout 2>/dev/null | diff - "$work/release-public.pem" > /dev/null ||
  fail "OpenSSL derives another public key from the key A saved"
[ "$(post "$a" api/signing-key | field '["matches"]')" = True ] || fail "A does not report its key"

# 2. The service now requires the owner's signature; A publishes, signing through BCrypt.
kill "$service_pid"; wait "$service_pid" 2>/dev/null || true
start_service --release-public-key "$work/release-public.pem"
form=$(curl -sf 'http://127.0.0.1:8787/auth/discord?port=47219')
state_value=$(printf '%s' "$form" | sed -n 's/.*name="state" value="\([^"]*\)".*/\1/p')
location=$(curl -s -o /dev/null -w '%{redirect_url}' --data-urlencode "state=$state_value" --data-urlencode name=admin \
  http://127.0.0.1:8787/auth/dev)
token=$(printf '%s' "${location#*#}" | tr '&' '\n' | sed -n 's/^token=//p')
[ -n "$token" ] || fail "no admin token ($location)"
rel_win=$(winepath -w "$rel" 2>/dev/null | tr -d '\r')
body=$(python3 -c 'import json,sys; print(json.dumps({"dir": sys.argv[1], "token": sys.argv[2]}))' "$rel_win" "$token")
post "$a" api/publish "$body" > /dev/null || fail "publish request"
state=$(wait_task "$a")
[ "${state%% *}" = done ] || fail "the publish ended in: $state"
curl -sf http://127.0.0.1:8787/game/manifest.json > "$work/manifest.json"
curl -sf http://127.0.0.1:8787/game/manifest.sig > "$work/manifest.sig" || fail "no signature served"
openssl dgst -sha256 -verify "$work/release-public.pem" -signature "$work/manifest.sig" "$work/manifest.json" > /dev/null ||
  fail "OpenSSL does not verify A's signature"

# 3. B, with the public key, verifies through BCrypt and installs.
start_launcher b "$work/release-public.pem"
b=$addr
post "$b" api/update > /dev/null || fail "update"
state=$(wait_task "$b")
[ "${state%% *}" = done ] || fail "B's install ended in: $state"
install=$work/b/TAVU/game
(cd "$rel" && find . -type f | sort) > "$work/want"
(cd "$install" && find . -type f ! -name .manifest.json ! -name .tavu-folder.lock | sort) > "$work/got"
diff "$work/want" "$work/got" || fail "installed files differ from the release"
while read -r f; do cmp -s "$rel/$f" "$install/$f" || fail "content of $f differs"; done < "$work/want"

# 4. The same release with one byte of its manifest changed on the way: refused, nothing fetched.
kill "$service_pid"; wait "$service_pid" 2>/dev/null || true
srv=$work/tampered
mkdir -p "$srv/game/blob"
python3 - "$work/manifest.json" "$srv" "$rel" <<'PY'
import hashlib, os, shutil, sys
manifest, srv, rel = sys.argv[1:]
data = bytearray(open(manifest, "rb").read())
i = data.index(b'"total":') + 8
data[i] ^= 1  # one digit of the total
open(os.path.join(srv, "game", "manifest.json"), "wb").write(data)
for root, _, names in os.walk(rel):
    for n in names:
        full = os.path.join(root, n)
        shutil.copyfile(full, os.path.join(srv, "game", "blob", hashlib.sha256(open(full, "rb").read()).hexdigest()))
PY
cp "$work/manifest.sig" "$srv/game/manifest.sig"
python3 -m http.server 8787 --bind 127.0.0.1 --directory "$srv" > "$work/http.log" 2>&1 &
on_exit_kill $!
for _ in $(seq 50); do curl -sf http://127.0.0.1:8787/game/manifest.sig > /dev/null && break; sleep 0.2; done
post "$b" api/uninstall > /dev/null || fail "uninstall"
post "$b" api/update > /dev/null || fail "update (tampered)"
state=$(wait_task "$b")
[ "$state" = "error החתימה של הגרסה אינה תקינה" ] || fail "the tampered release ended in: $state"
grep -q 'GET /game/manifest.sig' "$work/http.log" || fail "the signature was not asked for"
if grep -q 'GET /game/blob/' "$work/http.log"; then fail "a file of the tampered release was fetched"; fi
[ ! -e "$install/Game.exe" ] || fail "Game.exe came back"

echo "wine-signed: ok (key made with BCrypt and read by OpenSSL; A's signature accepted by the service; B installed the signed release and refused the tampered one before fetching any file)"
