#!/usr/bin/env bash
# Self-update through the reference game service on Linux: the owner uploads a launcher package (the
# executable, an installer, and their description signed with the release key) as the console does; the
# service, holding the release public key, serves the description, its signature and the executable; an
# installed launcher (the test launcher switched on with VLX_SELF_UPDATE, reporting 3.2.0) makes the new
# one (3.3.0) ready, and on the restart the new one answers on the same address. A package whose
# description was changed after signing is refused by the service, and the launcher keeps the old one.
# Usage: flock /tmp/tavu-8787.lock e2e/selfupdate-service.sh   (after the linux preset is built)
set -euo pipefail
cd "$(dirname "$0")/.."
. e2e/lib.sh
exe=build/linux/src/tavu-test-launcher
service=${TAVU_SERVICE:-build/linux/service/tavu-service}
for f in "$exe" "$service"; do [ -f "$f" ] || { echo "selfupdate-service: missing $f"; exit 1; }; done
make_work tavu-selfupdate-service
fail() { echo "selfupdate-service: FAILED: $*"; [ -f "$work/data/TAVU/launcher.log" ] && tail -n 20 "$work/data/TAVU/launcher.log"; exit 1; }

openssl ecparam -name prime256v1 -genkey -noout -out "$work/release.key" 2>/dev/null
openssl ec -in "$work/release.key" -pubout -out "$work/release.pem" 2>/dev/null
with_version() { cat "$1"; printf '\nVLX_TEST_LAUNCHER_VERSION=%s\n' "$2"; }
mkdir -p "$work/program"
with_version "$exe" 3.2.0 > "$work/program/tavu-launcher"
chmod +x "$work/program/tavu-launcher"
with_version "$exe" 3.3.0 > "$work/new"

# package VERSION FILE ZIP [tamper]: the launcher package of FILE as VERSION; prints the description's
# signature (base64). With "tamper", the description in the zip differs from what was signed.
package() {
  python3 - "$@" "$work/release.key" <<'PY'
import base64, hashlib, json, subprocess, sys, zipfile
version, exe, out, *rest = sys.argv[1:]
key = rest[-1]
tamper = "tamper" in rest[:-1]
data = open(exe, "rb").read()
setup = b"MZ setup stand-in"
desc = json.dumps({"version": version,
                   "launcher": {"path": "tavu-launcher.exe", "size": len(data), "sha256": hashlib.sha256(data).hexdigest()},
                   "installer": {"path": "TAVU-Setup.exe", "size": len(setup), "sha256": hashlib.sha256(setup).hexdigest()}},
                  separators=(",", ":")).encode()
sig = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=desc, capture_output=True, check=True).stdout
if tamper:
    desc = desc.replace(b'"version":"3.', b'"version":"4.')
with zipfile.ZipFile(out, "w") as z:
    z.writestr(zipfile.ZipInfo("launcher.json"), desc, compress_type=zipfile.ZIP_STORED)
    z.writestr("tavu-launcher.exe", data, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("TAVU-Setup.exe", setup, compress_type=zipfile.ZIP_DEFLATED)
print(base64.b64encode(sig).decode())
PY
}
upload() {  # ZIP SIGNATURE: prints the status
  curl -s -o "$work/upload.out" -w '%{http_code}' -X PUT -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/zip' -H "X-Release-Signature: $2" --data-binary "@$1" \
    http://127.0.0.1:8787/api/admin/launcher
}

make_release "$work/rel0" Game.exe=game web/index.html=$'<!doctype html><p>0</p>\n'
"$service" demo --data "$work/svc" --release "$work/rel0" > "$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "demo"; }
service_start "$service" 8787 "$work/svc" "$work/svc.log" --dev-signin --release-public-key "$work/release.pem" ||
  fail "the service did not start"
token=$(dev_token http://127.0.0.1:8787 admin) || fail "sign-in"

# A tampered package is refused by the service.
sig=$(package 3.3.0 "$work/new" "$work/tampered.zip" tamper)
[ "$(upload "$work/tampered.zip" "$sig")" = 400 ] || fail "the service took a tampered package: $(cat "$work/upload.out")"
sig=$(package 3.3.0 "$work/new" "$work/good.zip")
[ "$(upload "$work/good.zip" "$sig")" = 200 ] || fail "the upload: $(cat "$work/upload.out")"

VLX_NO_BROWSER=1 VLX_SELF_UPDATE=1 VLX_DATA_DIR="$work/data" "$work/program/tavu-launcher" http://127.0.0.1:8787 \
  "$work/release.pem" > "$work/a.out" 2>&1 < /dev/null &
on_exit_kill $!
addr=
for _ in $(seq 100); do addr=$(sed -n 's/^launcher on //p' "$work/a.out"); [ -n "$addr" ] && break; sleep 0.1; done
[ -n "$addr" ] || fail "no start line"
state() { curl -s --max-time 3 "${addr}api/state" || true; }
wait_state() {
  for _ in $(seq $(($2 * 10))); do
    state | python3 -c "import json,sys
try: s = json.load(sys.stdin)
except Exception: sys.exit(1)
sys.exit(0 if ($1) else 1)" && return 0
    sleep 0.1
  done
  echo "last state: $(state)"
  return 1
}
wait_state 's["launcherUpdate"]["ready"] and s["launcherUpdate"]["version"] == "3.3.0"' 30 || fail "3.3.0 is not made ready"
launcher_api "$addr" launcher/restart > /dev/null
wait_state 's["launcherVersion"] == "3.3.0"' 30 || fail "3.3.0 does not answer on the same address"
cmp -s "$work/program/tavu-launcher" "$work/new" || fail "the program is not the new one"
for _ in $(seq 50); do [ -e "$work/program/tavu-launcher.old" ] || break; sleep 0.1; done
[ ! -e "$work/program/tavu-launcher.old" ] || fail "the old executable stays"
# The new launcher runs on; it is not this script's child any more: ended through its data folder's port.
pid=$(pgrep -f "^$work/program/tavu-launcher " || true)
[ -n "$pid" ] && on_exit_kill $pid
echo "selfupdate-service: PASS"
