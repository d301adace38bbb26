#!/usr/bin/env bash
# The service's memory and time for one 8 MiB release post: the peak resident size of the service process
# (VmHWM, read from /proc after the post) and the post's time, for two bodies of 8 MiB each:
#   manifest  a release of ~57,000 files (every entry naming one uploaded blob, so the release is accepted)
#   nested    {"manifest":{...,"x":[[[[...]]]]}}, a member nobody reads, nested four million deep
# Every contender (one service executable each, e.g. this build's and an earlier one's) runs in turn in
# each round, a fresh process over a fresh data folder each time; the medians over the rounds are printed.
# Usage: bench/release_body.sh [rounds] [service executable]...
#   (default 5 rounds and build/linux/service/tavu-service; run it inside a private network namespace:
#   it listens on a fixed loopback port)
set -euo pipefail
rounds=${1:-5}
shift || true
contenders=("$@")
[ ${#contenders[@]} -gt 0 ] || contenders=(build/linux/service/tavu-service)
for s in "${contenders[@]}"; do [ -x "$s" ] || { echo "missing $s"; exit 1; }; done
port=48791
base=http://127.0.0.1:$port
work=$(mktemp -d /tmp/tavu-release-bench.XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2> /dev/null || true
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The two bodies, made once.
blob="MZ release body benchmark"
sum=$(printf '%s' "$blob" | sha256sum | cut -d' ' -f1)
node -e '
  const [sum, size, out] = process.argv.slice(1);
  const files = [];
  let total = 0, bytes = 60;
  for (let i = 0; bytes < 8 * 1024 * 1024 - 200; i++) {
    const path = `data/level_${String(i >> 8).padStart(4, "0")}/chunk_${String(i).padStart(6, "0")}.bin`;
    files.push({ path, size: Number(size), sha256: sum });
    total += Number(size);
    bytes += path.length + sum.length + 40;
  }
  files.unshift({ path: "Game.exe", size: Number(size), sha256: sum });
  total += Number(size);
  require("fs").writeFileSync(out + "/manifest.json",
    JSON.stringify({ manifest: { version: "2026.12.16-0200-bench0", files, total } }));
  const depth = 4 * 1024 * 1024 - 64;
  require("fs").writeFileSync(out + "/nested.json",
    `{"manifest":{"version":"1","files":[],"total":0,"x":${"[".repeat(depth)}${"]".repeat(depth)}}}`);
' "$sum" "${#blob}" "$work"

# Peak resident size (MiB) and time (s) of one post of body $2 to a fresh service $1.
measure() {
  local service=$1 body=$2 data=$work/data-$RANDOM
  "$service" --listen "127.0.0.1:$port" --data "$data" --dev-signin --admins boss \
    > /dev/null 2> "$work/svc.log" &
  pid=$!
  for _ in $(seq 100); do curl -sf "$base/api/news" > /dev/null && break; sleep 0.1; done
  local state token
  state=$(curl -sf "$base/auth/discord?port=47200" | grep -o 'name="state" value="[^"]*"' | sed 's/.*value="//;s/"$//')
  token=$(curl -s -o /dev/null -w '%{redirect_url}' --data "state=$state&name=boss" "$base/auth/dev" |
    sed -n 's/.*[#&]token=\([0-9a-f]*\).*/\1/p')
  [ -n "$token" ] || { echo "no sign-in on $service" >&2; exit 1; }
  printf '%s' "$blob" | curl -sf -o /dev/null -X PUT -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/octet-stream' --data-binary @- "$base/api/admin/blob/$sum"
  local out
  out=$(curl -s -o "$work/reply" -w '%{http_code} %{time_total}' -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/json' --data-binary "@$work/$body.json" "$base/api/admin/release")
  local hwm
  hwm=$(awk '/^VmHWM/ {printf "%.1f", $2 / 1024}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2> /dev/null || true
  pid=
  rm -rf "$data"
  echo "$hwm ${out#* } ${out%% *}"
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

for body in manifest nested; do
  size=$(stat -c %s "$work/$body.json")
  for s in "${contenders[@]}"; do : > "$work/$body-$(echo "$s" | md5sum | cut -c1-8)"; done
  for r in $(seq "$rounds"); do
    for s in "${contenders[@]}"; do
      measure "$s" "$body" >> "$work/$body-$(echo "$s" | md5sum | cut -c1-8)"
    done
  done
  for s in "${contenders[@]}"; do
    f=$work/$body-$(echo "$s" | md5sum | cut -c1-8)
    printf '%-8s %5.2f MiB body  %-50s peak RSS %7s MiB  time %6s s  status %s\n' "$body" \
      "$(echo "$size / 1048576" | bc -l)" "$s" "$(cut -d' ' -f1 "$f" | median)" \
      "$(cut -d' ' -f2 "$f" | median)" "$(cut -d' ' -f3 "$f" | sort | uniq -c | tr -s ' ' | xargs)"
  done
done
