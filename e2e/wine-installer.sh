#!/usr/bin/env bash
# The Windows installer under Wine: TAVU-Setup.exe's manifest asks for no administrator rights; a silent
# install puts the launcher into %LOCALAPPDATA%\Programs\TAVU with a Start-menu shortcut (no desktop
# shortcut) and the uninstall entry under HKCU; the installed launcher starts from its new folder; a
# second silent install over the running launcher ends it and replaces the program; the silent uninstall
# removes the program, the shortcut and the entry, and keeps the data folder. With TAVU_CODESIGN_CERT set,
# the installer, the launcher and the uninstaller must be signed by that certificate. The launcher package
# (TAVU-Launcher.zip, beside the installer) must hold both and their description.
#
#   e2e/wine-installer.sh [path/to/TAVU-Setup.exe]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/e2e/lib.sh"
setup="${1:-$root/build/windows/TAVU-Setup.exe}"
[ -f "$setup" ] || { echo "wine-installer: no $setup (build the windows preset first)" >&2; exit 1; }
command -v wine >/dev/null || { echo "wine-installer: wine is not installed (scripts/deps.sh)" >&2; exit 1; }

wine_prefix wine-installer
fail() { echo "wine-installer: FAIL: $*" >&2; exit 1; }
scratch=$(mktemp -d)
on_exit_remove "$scratch"

# With TAVU_CODESIGN_CERT (the certificate the build signed with), the installer, the launcher in it and
# the uninstaller it writes must carry valid signatures of that signer.
verify_signed() {
  [ -n "${TAVU_CODESIGN_CERT:-}" ] || return 0
  osslsigncode verify -CAfile "$TAVU_CODESIGN_CERT" "$1" > "$scratch/verify.out" 2>&1 ||
    fail "no valid signature on $1: $(tail -n 3 "$scratch/verify.out")"
}
verify_signed "$setup"

# The launcher package beside it: the executable and this installer, and their description, stored
# uncompressed, naming what the zip holds.
package="$(dirname "$setup")/TAVU-Launcher.zip"
python3 - "$package" "$setup" <<'PY' || fail "the launcher package $package"
import hashlib, json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert sorted(z.namelist()) == ["TAVU-Setup.exe", "launcher.json", "tavu-launcher.exe"], z.namelist()
assert z.getinfo("launcher.json").compress_type == zipfile.ZIP_STORED
d = json.loads(z.read("launcher.json"))
assert d["version"] == "3.2.0", d
for kind in ("launcher", "installer"):
    data = z.read(d[kind]["path"])
    assert d[kind]["size"] == len(data) and d[kind]["sha256"] == hashlib.sha256(data).hexdigest(), kind
assert z.read("TAVU-Setup.exe") == open(sys.argv[2], "rb").read(), "the zip's installer is not this one"
PY

# Wine does not enforce the execution level: the manifest is checked as a file.
grep -aq 'requestedExecutionLevel level="asInvoker"' "$setup" || fail "the installer's manifest does not say asInvoker"

winpath() { wine cmd /c echo "$1" 2>/dev/null | tr -d '\r' | tail -n 1; }
local_app=$(winepath -u "$(winpath '%LOCALAPPDATA%')" 2>/dev/null)
programs=$(winepath -u "$(winpath '%APPDATA%')" 2>/dev/null)"/Microsoft/Windows/Start Menu/Programs"
desktop=$(winepath -u "$(winpath '%USERPROFILE%')" 2>/dev/null)/Desktop
dir="$local_app/Programs/TAVU"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TAVU'
[ -d "$local_app" ] || fail "no %LOCALAPPDATA% ($local_app)"
# A clean start: an earlier run's program and entry are gone.
rm -rf "$dir" "$programs/TAVU.lnk" "$desktop/TAVU.lnk"
wine reg delete "$key" /f >/dev/null 2>&1 || true

wine "$setup" /S || fail "the silent install ended with $?"
wineserver -w
[ -f "$dir/tavu-launcher.exe" ] || fail "no $dir/tavu-launcher.exe"
[ -f "$dir/uninstall.exe" ] || fail "no uninstaller"
[ -f "$programs/TAVU.lnk" ] || fail "no Start-menu shortcut in $programs"
[ ! -e "$desktop/TAVU.lnk" ] || fail "a desktop shortcut in silent mode"
entry=$(wine reg query "$key" 2>/dev/null | tr -d '\r')
for want in "DisplayName    REG_SZ    TAVU" "DisplayVersion    REG_SZ    3.2.0" "Publisher    REG_SZ    TAVU" \
    'UninstallString    REG_SZ    "C:\users\' 'QuietUninstallString    REG_SZ    "C:\users\' \
    "NoModify    REG_DWORD    0x1" "NoRepair    REG_DWORD    0x1" "EstimatedSize    REG_DWORD    0x" "DisplayIcon    REG_SZ"; do
  grep -qF "$want" <<< "$entry" || fail "the uninstall entry lacks \"$want\": $entry"
done
grep -q 'QuietUninstallString.*uninstall.exe" /S' <<< "$entry" || fail "the quiet uninstall string: $entry"

verify_signed "$dir/tavu-launcher.exe"
verify_signed "$dir/uninstall.exe"

# The installed launcher starts from its new folder, with a data folder of this test's.
start_installed() {  # output file -> port
  VLX_NO_BROWSER=1 VLX_DATA_DIR="Z:${scratch//\//\\}\\data" wine "$dir/tavu-launcher.exe" > "$1" 2>&1 &
  on_exit_kill $!
  for _ in $(seq 120); do
    port=$(sed -n 's/^launcher on http:\/\/127\.0\.0\.1:\([0-9]*\)\/.*/\1/p' "$1" | tr -d '\r')
    [ -n "$port" ] && return 0
    sleep 0.5
  done
  fail "the installed launcher did not start: $(cat "$1")"
}
start_installed "$scratch/a.out"
version=$(curl -sf "http://127.0.0.1:$port/api/state" | sed -n 's/.*"launcherVersion":"\([^"]*\)".*/\1/p')
[ "$version" = 3.2.0 ] || fail "the installed launcher answers version '$version'"

# Installing over the running launcher: it is ended, the program replaced.
touch -d '2000-01-01' "$dir/tavu-launcher.exe"
wine "$setup" /S || fail "the install over a running launcher ended with $?"
wineserver -w 2>/dev/null &
for _ in $(seq 40); do curl -sf "http://127.0.0.1:$port/api/state" > /dev/null || break; sleep 0.5; done
curl -sf "http://127.0.0.1:$port/api/state" > /dev/null && fail "the running launcher was not ended"
[ "$(stat -c %Y "$dir/tavu-launcher.exe")" -gt 946771200 ] || fail "the program was not replaced"
start_installed "$scratch/b.out"

# The silent uninstall: the program, the shortcut and the entry go; the data folder (the test's, and the
# default one with a signing key in it) stays. The
# uninstaller copies itself away and returns at once: wait for Wine's processes to end.
mkdir -p "$local_app/TAVU"
printf 'test key\n' > "$local_app/TAVU/release-key.pem"
wine "$dir/uninstall.exe" /S
for _ in $(seq 60); do [ -e "$dir/uninstall.exe" ] || break; sleep 0.5; done
[ ! -e "$dir/tavu-launcher.exe" ] || fail "the program is still there"
[ ! -e "$dir/uninstall.exe" ] || fail "the uninstaller is still there"
[ ! -e "$programs/TAVU.lnk" ] || fail "the Start-menu shortcut is still there"
wine reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry is still there"
[ -d "$scratch/data" ] || fail "the data folder was removed by a silent uninstall"
[ -f "$local_app/TAVU/release-key.pem" ] || fail "the default data folder was emptied by a silent uninstall"
rm -rf "$local_app/TAVU"
echo "wine-installer: ok"
