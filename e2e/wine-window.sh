#!/usr/bin/env bash
# The app window under Wine: with only Chrome installed under LocalAppData (the recording stand-in of
# tools/fakepowershell as chrome.exe in the prefix's own user folder), the non-headless tavu-launcher.exe
# passes over the five candidates before it, starts that one with exactly the six arguments and a hidden
# first window, and the profile folder is "launcher-window" in the data folder.
# Usage: e2e/wine-window.sh [build/windows]
set -euo pipefail
cd "$(dirname "$0")/.."
. e2e/lib.sh
build=${1:-build/windows}
exe=$build/src/tavu-launcher.exe
[ -f "$exe" ] || { echo "wine-window: no $exe"; exit 1; }
export WINEPREFIX=$PWD/$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
on_exit_run wineserver -k
make_work tavu-wine-window
fail() { echo "wine-window: FAILED: $*"; exit 1; }

# Wine sets LocalAppData from the prefix (it ignores the Unix environment's value), so the stand-in goes
# into the prefix's own user folder and is removed afterwards.
local_app_data=$(wine cmd /c 'echo %LocalAppData%' 2>/dev/null | tr -d '\r' | tail -n 1)
unix_lad=$(winepath -u "$local_app_data" 2>/dev/null | tr -d '\r')
[ -d "$unix_lad" ] || fail "no LocalAppData folder ($local_app_data)"
pf=$(winepath -u "$(wine cmd /c 'echo %ProgramFiles%' 2>/dev/null | tr -d '\r' | tail -n 1)" | tr -d '\r')
[ ! -e "$pf/Google/Chrome/Application/chrome.exe" ] && [ ! -e "$pf/Microsoft/Edge/Application/msedge.exe" ] ||
  fail "the prefix already has a browser under ProgramFiles"
chrome_dir=$unix_lad/Google
on_exit_remove "$chrome_dir"
mkdir -p "$chrome_dir/Chrome/Application"
x86_64-w64-mingw32-gcc -O2 -o "$chrome_dir/Chrome/Application/chrome.exe" tools/fakepowershell/fakepowershell.c -lshell32

data_win=$(winepath -w "$work" | tr -d '\r')
: > "$work/out"
VLX_DATA_DIR="$data_win" wine "$exe" > "$work/out" 2>/dev/null &
on_exit_kill $!
args=$chrome_dir/Chrome/Application/args.txt
for _ in $(seq 150); do [ -s "$args" ] && break; sleep 0.2; done
[ -s "$args" ] || fail "chrome.exe was not started"
# The stand-in writes window.txt after closing args.txt; on a busy machine that can take a while.
window=$chrome_dir/Chrome/Application/window.txt
for _ in $(seq 50); do [ -s "$window" ] && break; sleep 0.1; done
port=47200
want=$(printf '%s\n' "--app=http://127.0.0.1:$port/" "--user-data-dir=$data_win\\TAVU\\launcher-window" \
  "--window-size=1280,780" "--no-first-run" "--no-default-browser-check" "--disable-features=Translate")
got=$(cat "$args")
if [ "$got" != "$want" ]; then
  # Another launcher may hold 47200; compare without the port.
  [ "$(echo "$got" | sed 's/127\.0\.0\.1:[0-9]*/PORT/')" = "$(echo "$want" | sed 's/127\.0\.0\.1:[0-9]*/PORT/')" ] ||
    { diff <(echo "$want") <(echo "$got"); fail "arguments differ"; }
fi
grep -q "useShowWindow=1 showWindow=0" "$window" || fail "window not asked hidden: $(cat "$window")"
[ ! -s "$work/out" ] || fail "the launcher wrote to standard output: $(cat "$work/out")"
echo "wine-window: ok (Chrome under LocalAppData started with the six arguments and a hidden first window)"
