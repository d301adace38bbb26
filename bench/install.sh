#!/usr/bin/env bash
# Install benchmark: the launcher installs a ~1 GiB release (a few hundred files from 1 KiB to 64 MiB plus
# one 512 MiB file) from a local blob server, against `curl | sha256sum` fetching the same blobs one after
# another in the same run. Prints both throughputs, their ratio and the launcher's peak resident memory.
# Then times /api/check over a 20,000-file installed release against a plain stat loop over the same files.
# Usage: bench/install.sh [build folder]   (default build/linux; needs tavu-test-launcher and bench_blob_server)
set -euo pipefail
. "$(dirname "$0")/../e2e/lib.sh"
build=${1:-build/linux}
launcher=$build/src/tavu-test-launcher
server=$build/bench/bench_blob_server
[ -x "$launcher" ] && [ -x "$server" ] || { echo "build $launcher and $server first"; exit 1; }
make_work tavu-bench
# Launchers are started inside $( ): their pids are in files.
on_exit_kill_pidfile "$work/*.pid"
port=48711

make_release() {  # folder, then "size count" pairs
  local dir=$1; shift
  mkdir -p "$dir/files" "$dir/blobs"
  python3 - "$dir" "$@" <<'PY'
import hashlib, json, os, random, sys
root = sys.argv[1]; spec = sys.argv[2:]
rng = random.Random(7)
files = []
i = 0
for pair in spec:
    size, count = map(int, pair.split(':'))
    for _ in range(count):
        n = size if size > 0 else rng.randint(1024, 64 << 20)
        path = f"d{i % 17}/f{i:05d}.bin"
        full = os.path.join(root, "files", path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        h = hashlib.sha256()
        with open(full, "wb") as f:
            left = n
            while left:
                chunk = os.urandom(min(left, 1 << 20)) if n > 4096 else rng.randbytes(left)
                f.write(chunk); h.update(chunk); left -= len(chunk)
        digest = h.hexdigest()
        blob = os.path.join(root, "blobs", digest)
        if not os.path.exists(blob):
            os.link(full, blob)
        files.append({"path": path, "size": n, "sha256": digest})
        i += 1
manifest = {"version": "bench", "files": files, "total": sum(f["size"] for f in files)}
json.dump(manifest, open(os.path.join(root, "manifest.json"), "w"), separators=(",", ":"))
print(f"{len(files)} files, {manifest['total'] / 2**20:.0f} MiB")
PY
}

start_launcher() {  # data folder; prints the address
  # Runs inside $( ): the pid goes to a file, which the clean-up reads.
  VLX_NO_BROWSER=1 VLX_DATA_DIR=$1 "$launcher" "http://127.0.0.1:$port" > "$1.out" 2>&1 < /dev/null &
  echo $! > "$1.pid"
  for _ in $(seq 100); do grep -q "launcher on" "$1.out" 2>/dev/null && break; sleep 0.1; done
  sed -n 's/^launcher on //p' "$1.out"
}

api() { curl -s -X POST -H 'Content-Type: application/json' -d '{}' "$1$2"; }

state_of() { api "$1" api/state | python3 -c 'import json,sys; p=json.load(sys.stdin)["progress"]; print(p["state"], p["error"])'; }

echo "== preparing a ~1 GiB release"
make_release "$work/rel" 0:12 65536:150 1048576:100 4194304:40 536870912:1
"$server" "$work/rel" $port > /dev/null 2>&1 & server_pid=$!; on_exit_kill $server_pid
sleep 0.3

echo "== launcher install"
addr=$(start_launcher "$work/data1")
t0=$(date +%s.%N)
api "$addr" api/update > /dev/null
while :; do s=$(state_of "$addr"); case $s in downloading*) sleep 0.05;; *) break;; esac; done
t1=$(date +%s.%N)
[ "${s%% *}" = done ] || { echo "install failed: $s"; exit 1; }
hwm=$(awk '/VmHWM/ {print $2}' /proc/$(cat "$work/data1.pid")/status)
total=$(python3 -c "import json; print(json.load(open('$work/rel/manifest.json'))['total'])")

echo "== curl | sha256sum baseline"
python3 -c "import json; [print(f['sha256']) for f in json.load(open('$work/rel/manifest.json'))['files']]" > "$work/hashes"
b0=$(date +%s.%N)
while read -r h; do curl -s "http://127.0.0.1:$port/game/blob/$h" | sha256sum > /dev/null; done < "$work/hashes"
b1=$(date +%s.%N)

python3 - "$total" "$t0" "$t1" "$b0" "$b1" "$hwm" <<'PY'
import sys
total, t0, t1, b0, b1, hwm = float(sys.argv[1]), *map(float, sys.argv[2:6]), int(sys.argv[6])
l = total / (t1 - t0) / 2**20; b = total / (b1 - b0) / 2**20
print(f"launcher: {l:8.1f} MiB/s ({t1 - t0:.2f} s)")
print(f"baseline: {b:8.1f} MiB/s ({b1 - b0:.2f} s)")
print(f"ratio:    {l / b:8.2f}  (target >= 0.9)")
print(f"launcher peak resident memory: {hwm / 1024:.1f} MiB  (target < 64)")
PY
kill "$(cat "$work/data1.pid")"; rm -f "$work/data1.pid"; rm -rf "$work/data1" "$work/rel"; kill "$server_pid" 2>/dev/null || true

echo "== /api/check over a 20,000-file installed release"
make_release "$work/rel20k" 512:20000 > /dev/null
"$server" "$work/rel20k" $port > /dev/null 2>&1 & on_exit_kill $!
sleep 0.3
addr=$(start_launcher "$work/data2")
api "$addr" api/update > /dev/null
while :; do s=$(state_of "$addr"); case $s in downloading*) sleep 0.2;; *) break;; esac; done
python3 - "$addr" "$work/data2/TAVU/game" "$work/rel20k/manifest.json" <<'PY'
import json, os, subprocess, sys, time
addr, game, manifest = sys.argv[1:4]
files = json.load(open(manifest))["files"]
runs = []
for _ in range(5):
    t = time.perf_counter()
    out = subprocess.run(["curl", "-s", "-X", "POST", "-H", "Content-Type: application/json", "-d", "{}",
                          addr + "api/check"], capture_output=True, check=True).stdout
    runs.append((time.perf_counter() - t) * 1000)
    assert json.loads(out)["progress"]["needFiles"] == 0, out
loops = []
for _ in range(5):
    t = time.perf_counter()
    for f in files:
        os.stat(os.path.join(game, *f["path"].split("/")))
    loops.append((time.perf_counter() - t) * 1000)
print(f"/api/check, 20,000 files: {min(runs):.1f} ms (best of 5, includes the manifest fetch)")
print(f"stat loop, same files:    {min(loops):.1f} ms (best of 5, Python os.stat)")
PY
