#!/usr/bin/env bash
# Self-update on Windows, under Wine: an installed launcher (the Windows test launcher, switched on with
# VLX_SELF_UPDATE; a copy with "VLX_TEST_LAUNCHER_VERSION=<v>" appended reports that version) fetches the
# owner's newer launcher from a static service layout (/launcher/manifest.json, its signature made by a
# test key with openssl, the executable as /game/blob/<sha256>), checks it, and on the page's restart swaps
# itself: B answers on A's address, the old executable is gone and the uninstall entry shows B. A new
# launcher that ends at once (the test game) is rolled back: A answers again with the failure text. A
# description changed after signing is refused with its text and nothing is fetched. Without a release key
# (the test launcher started without its key file), the copies are signed with throw-away certificates:
# B signed by A's signer is taken and swapped in; B signed by another certificate is fetched, refused and
# removed, and the page is offered the installer's address.
# Usage: flock /tmp/tavu-8787.lock e2e/wine-selfupdate.sh   (after the windows preset is built)
set -euo pipefail
cd "$(dirname "$0")/.."
. e2e/lib.sh
exe=build/windows/src/tavu-test-launcher.exe
game=build/windows/tools/Game.exe
for f in "$exe" "$game"; do [ -f "$f" ] || { echo "wine-selfupdate: missing $f (build the windows preset)"; exit 1; }; done
command -v wine >/dev/null || { echo "wine-selfupdate: wine is not installed (scripts/deps.sh)" >&2; exit 1; }

make_work tavu-wine-selfupdate
wine_prefix wine-selfupdate
fail() { echo "wine-selfupdate: FAILED: $*"; [ -f "$work/data/TAVU/launcher.log" ] && tail -n 20 "$work/data/TAVU/launcher.log"; exit 1; }

openssl ecparam -name prime256v1 -genkey -noout -out "$work/release.key" 2>/dev/null
openssl ec -in "$work/release.key" -pubout -out "$work/release.pem" 2>/dev/null
with_version() { cat "$1"; printf '\nVLX_TEST_LAUNCHER_VERSION=%s\n' "$2"; }
with_version "$exe" 3.2.0 > "$work/A.exe"
with_version "$exe" 3.3.0 > "$work/B.exe"
# Signed copies for the launcher without a key: A and B by one certificate, B also by a second one.
signed_copy() {
  osslsigncode sign -pkcs12 "$work/$1/codesign.p12" -readpass /dev/stdin -h sha256 -n TAVU -in "$2" -out "$3" \
    > /dev/null <<< "$(cat "$work/$1/pass")" || fail "cannot sign $2"
}
for cert in owner other; do
  mkdir -p "$work/$cert"
  installer/test-cert.sh "$work/$cert" > "$work/$cert/pass" || fail "cannot make the $cert certificate"
done
signed_copy owner "$work/A.exe" "$work/A-signed.exe"
signed_copy owner "$work/B.exe" "$work/B-signed.exe"
signed_copy other "$work/B.exe" "$work/B-other.exe"

# offer FILE VERSION [tamper]: the service's launcher description of FILE as VERSION, signed; with
# "tamper", one byte of the description changes after signing.
www=$work/www
mkdir -p "$www/launcher" "$www/game/blob"
offer() {
  local sum size
  sum=$(sha256sum "$1" | cut -d' ' -f1)
  size=$(stat -c %s "$1")
  cp "$1" "$www/game/blob/$sum"
  printf '{"version":"%s","launcher":{"path":"tavu-launcher.exe","size":%s,"sha256":"%s"}}' "$2" "$size" "$sum" \
    > "$www/launcher/manifest.json"
  openssl dgst -sha256 -sign "$work/release.key" -out "$www/launcher/manifest.sig" "$www/launcher/manifest.json"
  [ "${3:-}" = tamper ] && sed -i 's/"version":"3\./"version":"4./' "$www/launcher/manifest.json"
  return 0
}
python3 -m http.server 8787 --bind 127.0.0.1 --directory "$www" > "$work/www.log" 2>&1 &
on_exit_kill $!

program=$work/program
key_w=$(winepath -w "$work/release.pem" 2>/dev/null | tr -d '\r')
data_w=$(winepath -w "$work/data" 2>/dev/null | tr -d '\r')
entry='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TAVU'

# install_a [FILE]: a fresh program folder holding A (or FILE), and the uninstall entry at 3.2.0.
install_a() {
  rm -rf "$program" "$work/data"
  mkdir -p "$program" "$work/data"
  cp "${1:-$work/A.exe}" "$program/tavu-launcher.exe"
  wine reg add "$entry" /v DisplayVersion /d 3.2.0 /f > /dev/null 2>&1 || fail "reg add"
}
# start_a [nokey]: the installed launcher, with the release key (or without one).
start_a() {
  local key=("$key_w")
  [ "${1:-}" = nokey ] && key=()
  : > "$work/a.out"
  VLX_NO_BROWSER=1 VLX_SELF_UPDATE=1 VLX_TEST_SWAP_LIMIT_MS=30000 VLX_DATA_DIR="$data_w" \
    wine "$program/tavu-launcher.exe" http://127.0.0.1:8787 "${key[@]}" > "$work/a.out" 2>&1 &
  a_pid=$!
  on_exit_kill $a_pid
  addr=
  for _ in $(seq 600); do
    addr=$(sed -n 's/^launcher on \(http:[^ ]*\/\).*/\1/p' "$work/a.out" | tr -d '\r')
    [ -n "$addr" ] && return
    sleep 0.2
  done
  cat "$work/a.out"
  fail "no start line"
}
state() { curl -s --max-time 3 "${addr}api/state" || true; }
# wait_state PYTHON-CONDITION SECONDS: until the state object `s` meets the condition.
wait_state() {
  for _ in $(seq $(($2 * 5))); do
    state | python3 -c "import json,sys
try: s = json.load(sys.stdin)
except Exception: sys.exit(1)
sys.exit(0 if ($1) else 1)" && return 0
    sleep 0.2
  done
  echo "last state: $(state)"
  return 1
}
# The launcher processes under Wine end with the prefix; between cases the prefix's processes end.
end_launchers() { wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; }

# 1. A -> B.
install_a
offer "$work/B.exe" 3.3.0
start_a
wait_state 's["launcherUpdate"]["ready"] and s["launcherUpdate"]["version"] == "3.3.0"' 60 || fail "B is not made ready"
[ -f "$program/update/tavu-launcher.exe" ] || fail "nothing staged beside the program"
first_addr=$addr
curl -sf -X POST -H 'Content-Type: application/json' -d '{}' "${addr}api/launcher/restart" > /dev/null || fail "restart refused"
wait_state 's["launcherVersion"] == "3.3.0"' 60 || fail "B does not answer on A's address"
[ "$addr" = "$first_addr" ] || fail "the address changed"
cmp -s "$program/tavu-launcher.exe" "$work/B.exe" || fail "the program is not B"
for _ in $(seq 100); do [ -e "$program/tavu-launcher.old.exe" ] || break; sleep 0.2; done
[ ! -e "$program/tavu-launcher.old.exe" ] || fail "the old executable stays"
[ ! -e "$program/update" ] || fail "the staging folder stays"
wine reg query "$entry" /v DisplayVersion 2>/dev/null | tr -d '\r' | grep -q 'REG_SZ[[:space:]]*3\.3\.0$' ||
  fail "the uninstall entry does not show 3.3.0: $(wine reg query "$entry" /v DisplayVersion 2>&1)"
echo "wine-selfupdate: A -> B ok"
end_launchers

# 2. A new launcher that ends at once: rolled back.
install_a
offer "$game" 3.3.0
start_a
wait_state 's["launcherUpdate"]["ready"]' 60 || fail "the broken update is not made ready"
curl -sf -X POST -H 'Content-Type: application/json' -d '{}' "${addr}api/launcher/restart" > /dev/null || fail "restart refused"
wait_state 's["launcherUpdate"]["error"] != ""' 60 || fail "no failure shown after the rollback"
wait_state 's["launcherVersion"] == "3.2.0" and s["launcherUpdate"]["error"] == "העדכון של הלאנצ'"'"'ר נכשל — ממשיך בגרסה הקודמת"' 5 ||
  fail "A does not answer with the failure text"
cmp -s "$program/tavu-launcher.exe" "$work/A.exe" || fail "the program is not A again"
[ ! -e "$program/tavu-launcher.old.exe" ] || fail "an old executable stays"
wine reg query "$entry" /v DisplayVersion 2>/dev/null | tr -d '\r' | grep -q 'REG_SZ[[:space:]]*3\.2\.0$' ||
  fail "the uninstall entry changed"
grep -q 'launcher update: 3.3.0 failed' "$work/data/TAVU/launcher.log" || fail "the failure is not logged"
echo "wine-selfupdate: rollback ok"
end_launchers

# 3. A description changed after signing: refused, nothing fetched.
install_a
offer "$work/B.exe" 3.3.0 tamper
: > "$work/www.log"
start_a
wait_state 's["launcherUpdate"]["error"] == "החתימה של עדכון הלאנצ'"'"'ר אינה תקינה — העדכון לא הותקן"' 60 ||
  fail "the tampered description is not refused"
! grep -q 'GET /game/blob/' "$work/www.log" || fail "the tampered package's executable was fetched"
[ ! -e "$program/update/tavu-launcher.exe" ] || fail "something was staged"
grep -q 'launcher update: refused' "$work/data/TAVU/launcher.log" || fail "the refusal is not logged"
echo "wine-selfupdate: tampered package refused"
end_launchers

# 4. No release key: B signed by A's signer is taken.
install_a "$work/A-signed.exe"
offer "$work/B-signed.exe" 3.3.0
start_a nokey
wait_state 's["launcherVersion"] == "3.2.0" and s["launcherUpdate"]["ready"] and s["launcherUpdate"]["version"] == "3.3.0"' 60 ||
  fail "B signed by A's signer is not made ready without a key"
first_addr=$addr
curl -sf -X POST -H 'Content-Type: application/json' -d '{}' "${addr}api/launcher/restart" > /dev/null || fail "restart refused"
wait_state 's["launcherVersion"] == "3.3.0"' 60 || fail "B does not answer on A's address (no key)"
[ "$addr" = "$first_addr" ] || fail "the address changed"
cmp -s "$program/tavu-launcher.exe" "$work/B-signed.exe" || fail "the program is not B (no key)"
echo "wine-selfupdate: no key, same signer: A -> B ok"
end_launchers

# 5. No release key: B signed by another certificate is fetched, refused and removed; the installer is
# offered.
install_a "$work/A-signed.exe"
offer "$work/B-other.exe" 3.3.0
: > "$work/www.log"
start_a nokey
wait_state 's["launcherUpdate"]["setup"] == "http://127.0.0.1:8787/launcher/setup" and not s["launcherUpdate"]["ready"]' 60 ||
  fail "the installer is not offered for B signed by another certificate"
for _ in $(seq 50); do grep -q 'launcher update: refused 3.3.0' "$work/data/TAVU/launcher.log" && break; sleep 0.2; done
grep -q 'launcher update: refused 3.3.0.*another certificate' "$work/data/TAVU/launcher.log" || fail "the refusal is not logged"
grep -q 'GET /game/blob/' "$work/www.log" || fail "B was not fetched (nothing tested)"
[ ! -e "$program/update" ] || fail "the refused executable stays staged"
cmp -s "$program/tavu-launcher.exe" "$work/A-signed.exe" || fail "the program changed"
echo "wine-selfupdate: no key, another signer: refused, the installer offered"
end_launchers
echo "wine-selfupdate: PASS"
