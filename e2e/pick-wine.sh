#!/usr/bin/env bash
# The pickers of the Windows build under Wine: a stand-in powershell.exe first on PATH records the
# arguments the launcher gives it and prints a path holding Hebrew letters and spaces; /api/pick must
# pass that path back trimmed and intact, and the arguments must be the four of the dialog command.
#
#   e2e/pick-wine.sh [build folder]        (default: build/windows, built with the windows preset)
set -euo pipefail
cd "$(dirname "$0")/.."
. e2e/lib.sh
BUILD=$(realpath "${1:-build/windows}")
EXE="$BUILD/src/tavu-launcher.exe"
[ -f "$EXE" ] || { echo "no $EXE: build the windows preset first" >&2; exit 2; }
command -v wine >/dev/null || { echo "wine is not installed" >&2; exit 2; }

WORK="$BUILD/e2e-pick"
rm -rf "$WORK/bin" "$WORK/data" "$WORK/out.txt"
mkdir -p "$WORK/bin" "$WORK/data"
x86_64-w64-mingw32-gcc -O2 -o "$WORK/bin/powershell.exe" tools/fakepowershell/fakepowershell.c -lshell32

export WINEPREFIX="$BUILD/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's PATH is its own; WINEPATH puts the stand-in's folder in front of it.
export WINEPATH=$(winepath -w "$WORK/bin")
export VLX_NO_BROWSER=1 VLX_DATA_DIR=$(winepath -w "$WORK/data")

wine "$EXE" >"$WORK/out.txt" 2>/dev/null &
on_exit_kill $!

ADDRESS=""
for _ in $(seq 1 600); do
  ADDRESS=$(sed -n 's/^launcher on \(http:[^ ]*\)$/\1/p' "$WORK/out.txt" | tr -d '\r')
  [ -n "$ADDRESS" ] && break
  sleep 0.1
done
[ -n "$ADDRESS" ] || { echo "FAIL: no start line"; exit 1; }
HOSTPORT=${ADDRESS#http://}
HOSTPORT=${HOSTPORT%/}

fails=0
pick() {  # body, expected reply, expected last argument
  rm -f "$WORK/bin/args.txt" "$WORK/bin/window.txt"
  local got
  got=$(curl -sS -X POST -H "Host: $HOSTPORT" -H "Content-Type: application/json" --data-binary "$1" "${ADDRESS}api/pick")
  local want_args
  want_args=$(printf '%s\n' -NoProfile -STA -Command "$3")
  if [ "$got" != "$2" ]; then
    echo "FAIL $1: reply $got, want $2"; fails=$((fails + 1))
  elif [ "$(cat "$WORK/bin/args.txt" 2>/dev/null)" != "$want_args" ]; then
    echo "FAIL $1: arguments:"; cat "$WORK/bin/args.txt" 2>/dev/null; fails=$((fails + 1))
  else
    echo "ok   $1 -> $got ($(cat "$WORK/bin/window.txt"))"
  fi
}

ZIP_SCRIPT="Add-Type -AssemblyName System.Windows.Forms; \$f = New-Object System.Windows.Forms.OpenFileDialog; \$f.Filter = 'Zip (*.zip)|*.zip'; if (\$f.ShowDialog() -eq 'OK') { [Console]::OutputEncoding = [Text.Encoding]::UTF8; \$f.FileName }"
FOLDER_SCRIPT="Add-Type -AssemblyName System.Windows.Forms; \$f = New-Object System.Windows.Forms.FolderBrowserDialog; \$f.Description = 'בחר את תיקיית release (Game.exe + web)'; if (\$f.ShowDialog() -eq 'OK') { [Console]::OutputEncoding = [Text.Encoding]::UTF8; \$f.SelectedPath }"
ZIP_REPLY='{"path":"C:\\חבילות של המשגר\\launcher 3.2.zip"}'
FOLDER_REPLY='{"path":"C:\\משחק שלי\\release build"}'

pick '{"kind":"file"}' "$ZIP_REPLY" "$ZIP_SCRIPT"
pick '{"kind":"File"}' "$FOLDER_REPLY" "$FOLDER_SCRIPT"
pick '{}' "$FOLDER_REPLY" "$FOLDER_SCRIPT"

if [ "$fails" -ne 0 ]; then echo "$fails failed"; exit 1; fi
echo "pickers under Wine: ok"
