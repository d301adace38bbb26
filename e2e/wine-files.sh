#!/usr/bin/env bash
# The Windows file layer and start-up under Wine: the file layer's own checks (read-only files deleted and
# replaced, paths beyond 260 characters, temporary names, the instance lock), the launcher's manifest
# (long-path aware), and one launcher per data folder: a second start on the same folder prints the first
# one's address and ends with 0, and once the first is killed the next start serves itself.
#
#   e2e/wine-files.sh [build/windows/src]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/e2e/lib.sh"
bin="${1:-$root/build/windows/src}"
for f in tavu-win-file-layer.exe tavu-launcher.exe; do
  [ -f "$bin/$f" ] || { echo "wine-files: no $bin/$f (build the windows preset first)" >&2; exit 1; }
done
command -v wine >/dev/null || { echo "wine-files: wine is not installed (scripts/deps.sh)" >&2; exit 1; }

wine_prefix wine-files
scratch="$(mktemp -d)"
on_exit_remove "$scratch"
fail() { echo "wine-files: FAIL: $*" >&2; exit 1; }

# 1. The file layer's checks.
wine "$bin/tavu-win-file-layer.exe" || fail "the file layer's checks (above)"

# 2. The manifest that declares the launcher long-path aware.
grep -aq '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
  "$bin/tavu-launcher.exe" || fail "tavu-launcher.exe has no long-path-aware manifest"

# 3. One launcher per data folder.
data="$scratch/data"
mkdir -p "$data"
start() {  # start <output file>: a headless launcher on the shared data folder; its pid in $started
  VLX_NO_BROWSER=1 VLX_DATA_DIR="Z:${data//\//\\}" wine "$bin/tavu-launcher.exe" >"$1" 2>/dev/null &
  started=$!
  on_exit_kill "$started"
}
startLine() {  # startLine <output file> <pid>: waits up to 60 s for the start line
  for _ in $(seq 1 120); do
    if [ -s "$1" ] && grep -q $'\n' <(head -c 200 "$1"); then head -n 1 "$1"; return; fi
    kill -0 "$2" 2>/dev/null || { head -n 1 "$1"; return; }
    sleep 0.5
  done
}
start "$scratch/first"
first=$started
line="$(startLine "$scratch/first" "$first")"
[[ "$line" =~ ^launcher\ on\ http://127\.0\.0\.1:(472[01][0-9])/$ ]] || fail "first start line \"$line\""
echo "wine-files: first: $line"

start "$scratch/second"
second=$started
code=""
for _ in $(seq 1 60); do
  if ! kill -0 "$second" 2>/dev/null; then wait "$second" && code=0 || code=$?; break; fi
  sleep 0.5
done
[ "$code" = 0 ] || fail "the second launcher did not end with 0 (${code:-still running})"
[ "$(head -n 1 "$scratch/second")" = "$line" ] || fail "the second start printed \"$(head -n 1 "$scratch/second")\""
curl -fsS --max-time 20 "http://127.0.0.1:${BASH_REMATCH[1]}/api/state" >/dev/null || fail "the first stopped serving"
echo "wine-files: second start handed over to the first"

# The system drops a killed holder's lock; its lock file stays and means nothing.
wineserver -k 2>/dev/null || true
wait "$first" 2>/dev/null || true
[ -f "$data/TAVU/launcher.lock" ] || fail "no lock file"
start "$scratch/third"
third=$started
line="$(startLine "$scratch/third" "$third")"
[[ "$line" =~ ^launcher\ on\ http://127\.0\.0\.1:472[01][0-9]/$ ]] || fail "start after the kill: \"$line\""
sleep 1
kill -0 "$third" 2>/dev/null || fail "the launcher started after the kill ended"
echo "wine-files: ok"
