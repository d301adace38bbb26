#!/usr/bin/env bash
# Smoke test of the Windows build under Wine: the cross-built launcher starts headless, prints its start
# line, and answers /api/state from Linux with "os" "windows".
#
#   e2e/wine-smoke.sh [path/to/tavu-launcher.exe]
#
# The Wine prefix lives in build/windows/wineprefix and is kept between runs; the first start of a fresh
# prefix takes ten seconds or more.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/e2e/lib.sh"
exe="${1:-$root/build/windows/src/tavu-launcher.exe}"
[ -f "$exe" ] || { echo "wine-smoke: no $exe (build the windows preset first)" >&2; exit 1; }
command -v wine >/dev/null || { echo "wine-smoke: wine is not installed (scripts/deps.sh)" >&2; exit 1; }

wine_prefix wine-smoke
scratch="$(mktemp -d)"
on_exit_remove "$scratch"

# Wine maps the Linux folder to a drive letter ("Z:" is the root), so the data folder is a real folder here.
data="$scratch/data"
mkdir -p "$data"
VLX_NO_BROWSER=1 VLX_DATA_DIR="Z:${data//\//\\}" wine "$exe" >"$scratch/out" 2>"$scratch/err" &
pid=$!
on_exit_kill "$pid"

line=""
for _ in $(seq 1 120); do  # up to 60 s
  if [ -s "$scratch/out" ] && grep -q $'\n' <(head -c 200 "$scratch/out"); then
    line="$(head -n 1 "$scratch/out")"
    break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
if ! [[ "$line" =~ ^launcher\ on\ http://127\.0\.0\.1:(472[01][0-9])/$ ]]; then
  echo "wine-smoke: FAIL: start line \"$line\"" >&2
  cat "$scratch/err" >&2
  exit 1
fi
port="${BASH_REMATCH[1]}"
echo "wine-smoke: $line"

state="$(curl -sS --max-time 20 "http://127.0.0.1:$port/api/state")"
echo "wine-smoke: /api/state $state"
node -e '
  const s = JSON.parse(process.argv[1]);
  const port = Number(process.argv[2]);
  const want = { os: "windows", port, launcherVersion: "3.2.0", installed: false, localVersion: "" };
  for (const [k, v] of Object.entries(want))
    if (s[k] !== v) { console.error(`wine-smoke: FAIL: ${k} is ${JSON.stringify(s[k])}, want ${JSON.stringify(v)}`); process.exit(1); }
  if (s.progress?.state !== "idle") { console.error("wine-smoke: FAIL: progress " + JSON.stringify(s.progress)); process.exit(1); }
  if (!/\\TAVU\\game$/.test(s.installDir)) { console.error("wine-smoke: FAIL: installDir " + s.installDir); process.exit(1); }
' "$state" "$port"

# The install folder was made on the Linux side of the mapped drive.
[ -d "$data/TAVU/game" ] || { echo "wine-smoke: FAIL: no install folder $data/TAVU/game" >&2; exit 1; }
echo "wine-smoke: ok"
