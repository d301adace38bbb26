#!/usr/bin/env bash
# The Windows launcher under Wine continues a download after it was killed in the middle of a file,
# verifies and repairs an installed release, and updates a file cut into chunks with byte ranges of its
# blob, through WinHTTP. nginx serves the release as the game
# service (manifest and blobs, ranges answered) at a limited rate, so the kill lands mid-file; its log
# records each blob request's Range header, status and body bytes.
# Usage: e2e/wine-resume.sh   (after both presets are built; run inside a private network namespace)
set -euo pipefail
cd "$(dirname "$0")/.."
. e2e/lib.sh
exe=build/windows/src/tavu-launcher.exe
chunklist=$PWD/build/linux/tools/chunklist
for f in "$exe" "$chunklist"; do [ -f "$f" ] || { echo "missing $f"; exit 1; }; done
command -v nginx > /dev/null || { echo "needs nginx (scripts/deps.sh)"; exit 1; }

make_work tavu-wine-resume
fail() { echo "wine-resume: FAILED: $*"; [ -f "$work/nginx/access.log" ] && cat "$work/nginx/access.log"; exit 1; }

# The release: Game.exe stand-in, a small file and a 16 MiB file.
rel=$work/release
make_release "$work/files" "Game.exe=MZ not really a game" data/small.txt=small "data/big.bin:$((16 << 20))"
serve_release "$work/files" "$rel" resume-1 || fail "serve_release"
big_sha=$(sha256sum "$work/files/data/big.bin" | cut -d' ' -f1)

# nginx's workers run as another user: they need to read the release.
chmod -R a+rX "$work"
nginx_start "$work/nginx" 1 64 <<SITE || fail "nginx"
  log_format blob '\$uri range=\$http_range status=\$status sent=\$body_bytes_sent';
  access_log $work/nginx/access.log blob;
  sendfile on;
  server {
    listen 127.0.0.1:8787;
    root $rel;
    default_type application/octet-stream;
    location /game/blob/ { limit_rate 4m; }
  }
SITE
for _ in $(seq 50); do curl -sf http://127.0.0.1:8787/game/manifest.json > /dev/null && break; sleep 0.2; done

export WINEPREFIX=$PWD/build/windows/wineprefix WINEDEBUG=-all
mkdir -p "$work/data"
wine_data=$(winepath -w "$work/data" 2>/dev/null | tr -d '\r')
[ -n "$wine_data" ] || fail "winepath"
install=$work/data/TAVU/game

start() {  # starts the exe; sets addr
  : > "$work/launcher.out"
  VLX_NO_BROWSER=1 VLX_DATA_DIR="$wine_data" wine "$exe" > "$work/launcher.out" 2>&1 &
  launcher_pid=$!
  on_exit_kill "$launcher_pid"
  addr=
  for _ in $(seq 600); do
    addr=$(sed -n 's/^launcher on \(http:[^ ]*\/\).*/\1/p' "$work/launcher.out" | tr -d '\r')
    [ -n "$addr" ] && break
    sleep 0.2
  done
  [ -n "$addr" ] || { cat "$work/launcher.out"; fail "no start line"; }
}
post() { curl -sf -X POST -H 'Content-Type: application/json' -d "${2:-{\}}" "$addr$1"; }
progress() { curl -sf "${addr}api/state" | python3 -c 'import json,sys; p=json.load(sys.stdin)["progress"]; print(p["state"], p["needFiles"], p["error"])'; }
wait_task() {
  for _ in $(seq 600); do
    state=$(progress)
    case $state in downloading*|checking*|verifying*) sleep 0.2;; *) break;; esac
  done
}

# 1. Killed in the middle of the big file.
start
post api/update > /dev/null || fail "update"
part=$install/.tavu-staging/$(printf '%s\n%s' "$big_sha" $((16 << 20)) | sha256sum | cut -d' ' -f1).part  # named by content
for _ in $(seq 300); do
  [ -f "$part" ] && [ "$(stat -c %s "$part")" -ge $((4 << 20)) ] && break
  sleep 0.1
done
[ -f "$part" ] || fail "no part file appeared"
kill -9 "$launcher_pid"
wait "$launcher_pid" 2>/dev/null || true
sleep 0.5
kept=$(stat -c %s "$part")
[ "$kept" -gt 0 ] && [ "$kept" -lt $((16 << 20)) ] || fail "the part file holds $kept bytes"
echo "wine-resume: killed with $kept bytes in the part file"

# 2. The next launcher asks for the rest only.
start
post api/update > /dev/null || fail "second update"
wait_task
[ "${state%% *}" = done ] || fail "the resumed install ended in: $state"
cmp -s "$work/files/data/big.bin" "$install/data/big.bin" || fail "big.bin differs"
cmp -s "$work/files/data/small.txt" "$install/data/small.txt" || fail "small.txt differs"
[ ! -e "$part" ] || fail "the part file stayed"
last=$(grep "/game/blob/$big_sha" "$work/nginx/access.log" | tail -1)
echo "wine-resume: $last"
case $last in *"range=bytes=$kept- status=206 sent=$(( (16 << 20) - kept ))") ;; *) fail "the resume was not a range request for the rest: $last";; esac

# 3. Verify finds one flipped byte and the update fetches exactly that file.
python3 - "$install/data/big.bin" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(123456); b = f.read(1); f.seek(123456); f.write(bytes([b[0] ^ 1]))
PY
lines=$(wc -l < "$work/nginx/access.log")
post api/verify > /dev/null || fail "verify"
wait_task
[ "$state" = "done 1 " ] || fail "verify ended in: $state"
post api/update > /dev/null || fail "repair"
wait_task
[ "${state%% *}" = done ] || fail "the repair ended in: $state"
cmp -s "$work/files/data/big.bin" "$install/data/big.bin" || fail "big.bin not repaired"
fetched=$(tail -n +$((lines + 1)) "$work/nginx/access.log" | grep -c /game/blob/ || true)
[ "$fetched" = 1 ] || fail "the repair fetched $fetched blobs, not 1"

# 4. Release resume-2 changes three places of the big file, adds a file made of the big file's first 4 MiB
# and 6 MiB of new bytes, and names both files' chunk lists. The installed big file came without a list: the
# launcher cuts it once, takes the chunks it still has from it, and fetches the rest as closed byte ranges of
# the new blobs. The new file reads the old big file while its own new bytes come, at the time the big
# file's new version is placed (Windows cannot rename over a file that is open).
head -c $((4 << 20)) "$work/files/data/big.bin" > "$work/files/data/mix.bin"
head -c $((6 << 20)) /dev/urandom >> "$work/files/data/mix.bin"
python3 - "$work/files/data/big.bin" <<'PY'
import random, sys
rng = random.Random(2)
with open(sys.argv[1], "r+b") as f:
    for at in (1 << 20, 7 << 20, (15 << 20) + 12345):
        f.seek(at); f.write(bytes(rng.getrandbits(8) for _ in range(5000)))
PY
serve_release "$work/files" "$rel" resume-2 "$chunklist" || fail "serve_release (chunked)"
chmod -R a+rX "$rel"
big2_sha=$(sha256sum "$work/files/data/big.bin" | cut -d' ' -f1)
mix_sha=$(sha256sum "$work/files/data/mix.bin" | cut -d' ' -f1)
[ "$(grep -o '"chunks"' "$rel/game/manifest.json" | wc -l)" = 2 ] || fail "the release does not name two chunk lists"
lines=$(wc -l < "$work/nginx/access.log")
post api/update > /dev/null || fail "chunked update"
wait_task
[ "${state%% *}" = done ] || fail "the chunked update ended in: $state"
for f in big.bin mix.bin; do cmp -s "$work/files/data/$f" "$install/data/$f" || fail "$f differs after the chunked update"; done
[ "$(sha256sum "$install/data/big.bin" | cut -d' ' -f1)" = "$big2_sha" ] || fail "big.bin has another hash"
ranges=$(tail -n +$((lines + 1)) "$work/nginx/access.log" | grep -E "/game/blob/($big2_sha|$mix_sha) " || true)
echo "$ranges" | sed 's/^/wine-resume: /'
grep -q "/game/blob/$big2_sha " <<< "$ranges" || fail "no request for the new big file"
! grep -vqE "range=bytes=[0-9]+-[0-9]+ status=206 sent=[0-9]+$" <<< "$ranges" || fail "a request for a chunked file was not a closed range answered 206"
big_sent=$(grep "/game/blob/$big2_sha " <<< "$ranges" | awk -F'sent=' '{n += $2} END {print n}')
[ "$big_sent" -lt $((1 << 20)) ] || fail "the chunked update fetched $big_sent bytes of the big file"
mix_sent=$(grep "/game/blob/$mix_sha " <<< "$ranges" | awk -F'sent=' '{n += $2} END {print n}')
[ "${mix_sent:-0}" -lt $((7 << 20)) ] || fail "the new file's 4 MiB taken from the big file were fetched ($mix_sent bytes)"
sent=$((big_sent + ${mix_sent:-0}))
tally=$(grep -a "chunked files:" "$work/data/TAVU/launcher.log" | tail -1 | tr -d '\r')
echo "wine-resume: $tally"
case $tally in *" $sent bytes fetched, "*) ;; *) fail "the log's tally does not say $sent bytes fetched: $tally";; esac

echo "wine-resume: ok (resumed at byte $kept through WinHTTP; verify found the flipped byte; the repair fetched one file; the chunked update fetched $big_sent bytes of the big file and $mix_sent of the new one in $(wc -l <<< "$ranges") ranges)"
