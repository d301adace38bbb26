#!/usr/bin/env bash
# The Windows launcher under Wine, end to end: the reference game service publishes a small release (the
# cross-built test Game.exe and files in subfolders); tavu-launcher.exe installs it through WinHTTP,
# every file is compared with the release folder, and /api/play starts Game.exe, which writes the token
# it read from config.json to played.txt.
# Usage: e2e/wine-install.sh   (after both presets are built)
set -euo pipefail
cd "$(dirname "$0")/.."
. e2e/lib.sh
exe=build/windows/src/tavu-launcher.exe
game=build/windows/tools/Game.exe
service=build/linux/service/tavu-service
for f in "$exe" "$game" "$service"; do [ -f "$f" ] || { echo "missing $f"; exit 1; }; done

make_work tavu-wine-install
fail() { echo "wine-install: FAILED: $*"; exit 1; }

# The release folder.
rel=$work/release
make_release "$rel" "Game.exe<$game" web/index.html=$'<!doctype html><title>TAVU</title>\n' \
  data/levels/one.bin:300000 web/assets/style.css='body{}'

# The service on the address the Windows build was made for.
"$service" demo --data "$work/svc" --release "$rel" > "$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "demo"; }
service_start "$service" 8787 "$work/svc" "$work/svc.log" --dev-signin || fail "the service did not start"

export WINEPREFIX=$PWD/build/windows/wineprefix WINEDEBUG=-all
mkdir -p "$work/data"
# The first start of a new prefix sets it up, which takes a while.
wine_data=$(winepath -w "$work/data" 2>/dev/null | tr -d '\r')
[ -n "$wine_data" ] || fail "winepath"
start_launcher() {  # output file; starts the launcher on the data folder and sets $addr from its start line
  VLX_NO_BROWSER=1 VLX_DATA_DIR="$wine_data" wine "$exe" > "$1" 2>&1 &
  launcher_pid=$!
  on_exit_kill "$launcher_pid"
  addr=
  for _ in $(seq 600); do
    addr=$(sed -n 's/^launcher on \(http:[^ ]*\/\).*/\1/p' "$1" | tr -d '\r')
    [ -n "$addr" ] && return
    sleep 0.2
  done
  cat "$1"
  fail "no start line"
}
start_launcher "$work/launcher.out"
echo "wine-install: launcher at $addr"

post() { curl -sf -X POST -H 'Content-Type: application/json' -d "${2:-{\}}" "$addr$1"; }
update_to() {  # expected end state ("done" or "error"); leaves the state line in $state
  post api/update > /dev/null || fail "update"
  for _ in $(seq 400); do
    state=$(curl -sf "${addr}api/state" | python3 -c 'import json,sys; p=json.load(sys.stdin)["progress"]; print(p["state"], p["error"])')
    case $state in downloading*|checking*) sleep 0.2;; *) break;; esac
  done
  [ "${state%% *}" = "$1" ] || fail "the update ended in '$state', not $1"
}
update_to done

install=$work/data/TAVU/game
(cd "$rel" && find . -type f | sort) > "$work/want"
(cd "$install" && find . -type f ! -name .manifest.json ! -name .tavu-folder.lock | sort) > "$work/got"
diff "$work/want" "$work/got" || fail "installed files differ from the release"
while read -r f; do cmp -s "$rel/$f" "$install/$f" || fail "content of $f differs"; done < "$work/want"
curl -sf "${addr}api/state" | grep -q '"installed":true' || fail "not reported as installed"
# The install folder is recorded under the launcher's own key, where an uninstaller reads it.
reg=$(wine reg query 'HKCU\Software\TAVU' /v InstallDir 2>/dev/null | tr -d '\r')
want_dir=$(winepath -w "$install" 2>/dev/null | tr -d '\r')
[ -n "$want_dir" ] && grep -qiF -- "$want_dir" <<< "$reg" || fail "InstallDir in the registry is '$reg', not $want_dir"

post api/play '{"token":"wine-token-123"}' > /dev/null || fail "play"
for _ in $(seq 100); do [ -s "$install/played.txt" ] && break; sleep 0.2; done
[ "$(cat "$install/played.txt" 2>/dev/null)" = "wine-token-123" ] || fail "Game.exe did not report the token"

# A game that outlives its launcher holds none of the launcher's sockets: with the game still running,
# the launcher is killed, and the next one binds the same first port again.
: > "$install/hold.txt"
rm -f "$install/played.txt"
post api/play '{"token":"held"}' > /dev/null || fail "play (held)"
for _ in $(seq 100); do [ -s "$install/played.txt" ] && break; sleep 0.2; done
[ "$(cat "$install/played.txt" 2>/dev/null)" = "held" ] || fail "the held game did not start"
kill -9 "$launcher_pid"
wait "$launcher_pid" 2>/dev/null || true
first=$addr
start_launcher "$work/launcher2.out"
rm -f "$install/hold.txt"
[ "$addr" = "$first" ] || fail "with the game running the next launcher started at '$addr', not $first"

# Letter case: release v2 names the folder "Data" where v1 installed "data". Windows (and Wine) put the
# file into the existing folder; the clean-up must not take it for a stray file.
kill "$service_pid" 2>/dev/null || true
wait "$service_pid" 2>/dev/null || true
srv=$work/v2
head -c 1000 /dev/urandom > "$work/one-v2.bin"
v2=$work/v2-files
cp -r "$rel" "$v2"
mv "$v2/data" "$v2/Data"
cp "$work/one-v2.bin" "$v2/Data/levels/one.bin"
serve_release "$v2" "$srv" 2026.12.15-1200-case00 || fail "serve_release"
python3 -m http.server 8787 --bind 127.0.0.1 --directory "$srv" > "$work/http.log" 2>&1 &
on_exit_kill $!
for _ in $(seq 50); do curl -sf http://127.0.0.1:8787/game/manifest.json > /dev/null && break; sleep 0.2; done
update_to done
cmp -s "$work/one-v2.bin" "$install/data/levels/one.bin" || fail "the clean-up removed the file the release names as Data/levels/one.bin"


# A data file held open by the running game: while the game runs, an update is refused with a text that
# says why (the game is found by its image, Game.exe of the install folder), and nothing changes.
serve() {  # folder version: the folder becomes the release that the http.server above serves
  serve_release "$1" "$srv" "$2" || fail "serve_release"
}
v3=$work/v3
mkdir -p "$v3/Data/levels" "$v3/data" "$v3/web/assets"
cp "$rel/Game.exe" "$v3/"; cp "$rel/web/index.html" "$v3/web/"; cp "$rel/web/assets/style.css" "$v3/web/assets/"
cp "$work/one-v2.bin" "$v3/Data/levels/one.bin"
head -c 5000 /dev/urandom > "$v3/data/held.bin"
cp "$v3/data/held.bin" "$work/held-a.bin"
serve "$v3" 2026.12.15-1300-held00
update_to done
: > "$install/hold.txt"
rm -f "$install/played.txt"
post api/play '{"token":"holding"}' > /dev/null || fail "play (holding)"
for _ in $(seq 100); do [ -s "$install/played.txt" ] && break; sleep 0.2; done
[ "$(cat "$install/played.txt" 2>/dev/null)" = "holding" ] || fail "the holding game did not start"
# The new release changes the held file and a file before it.
head -c 3000 /dev/urandom > "$v3/Data/levels/one.bin"
head -c 6000 /dev/urandom > "$v3/data/held.bin"
serve "$v3" 2026.12.15-1301-held01
code=$(curl -s -o "$work/refused.txt" -w '%{http_code}' -X POST -H 'Content-Type: application/json' -d '{}' "${addr}api/update")
[ "$code" = 409 ] || fail "an update while the game runs answered $code"
grep -q 'המשחק פועל' "$work/refused.txt" || fail "the refusal does not say that the game runs: $(cat "$work/refused.txt")"
cmp -s "$work/held-a.bin" "$install/data/held.bin" || fail "the held file changed under the game"
rm -f "$install/hold.txt"
sleep 1  # the game notices within 0.1 s and ends

# The same file held by another program (a copy of the test game outside the install folder, working in
# it): the update fails with that file's error, worded as a file in use, and loses nothing else; once
# the program has ended, the same update completes.
cp "$game" "$work/Holder.exe"
: > "$install/hold.txt"
rm -f "$install/played.txt"
(cd "$install" && exec wine "$work/Holder.exe" > /dev/null 2>&1) &
on_exit_kill $!
for _ in $(seq 100); do [ -s "$install/played.txt" ] && break; sleep 0.2; done
[ -s "$install/played.txt" ] || fail "the holding program did not start"
update_to error
case $state in *data/held.bin*) ;; *) fail "the failure does not name the held file: $state";; esac
case $state in *'הקובץ בשימוש'*) ;; *) fail "the failure does not say the file is in use: $state";; esac
echo "wine-install: with the file held: $state"
cmp -s "$work/held-a.bin" "$install/data/held.bin" || fail "the held file changed under the program"
grep -q '"2026.12.15-1300-held00"' "$install/.manifest.json" || fail "the local manifest changed after a failed update"
cmp -s "$v3/Data/levels/one.bin" "$install/data/levels/one.bin" || fail "the file fetched before the held one is not whole"
for f in Game.exe web/index.html web/assets/style.css; do cmp -s "$v3/$f" "$install/$f" || fail "$f was lost"; done
rm -f "$install/hold.txt"
sleep 1  # the program notices within 0.1 s and closes the file
update_to done
cmp -s "$v3/data/held.bin" "$install/data/held.bin" || fail "the held file was not replaced once the program ended"

echo "wine-install: ok (installed $(wc -l < "$work/want") files through WinHTTP, Game.exe read the token; a running game keeps no port; letter case; no update while the game runs; a file held by another program)"
