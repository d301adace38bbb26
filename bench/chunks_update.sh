#!/usr/bin/env bash
# Chunked updates, the benchmark rows measured through the launcher itself (bench/chunks.sh measures the
# cutting rule and the bytes of the plan). One run; contenders alternate over the rounds, medians count.
#  1. update time of the data pack pair (bench_chunks gen: a 512 MiB pack and its second version) plus a
#     64 MiB file renamed and 200 small files left alone, with the launcher's speed limit at 10 MB/s and a
#     blob server that waits 20 ms before each reply: the chunked update (the release's manifest names
#     chunk lists) against today's whole-file update (the same files and blobs, the manifest without
#     them, as releases were published before chunk lists; the launcher then works as it did before);
#     bytes and requests the server sent for each.
#  2. the fresh install (no speed limit, the same 20 ms) of the chunked release against today's release:
#     the first version's install in each round of 1.
#  3. the cutting rule's speed on one core (bench_chunks speed, taskset), and publishing a 2 GiB release
#     with chunk lists against without (bench_publish --chunking).
#  4. the launcher's peak resident memory (VmHWM of a launcher started for the update alone) during a
#     chunked update of releases of 1 GiB and 4 GiB of chunked files (packs of 512 MiB and their second
#     versions, no limit, no wait), beside the figure the engine's design gives.
# Usage: bench/chunks_update.sh [build folder] [rounds] [parts]   (default build/linux, 5, 1234); run it
# inside a private network namespace, so no other launcher's port or test collides:
#   unshare -n bash -c 'ip link set lo up; bench/chunks_update.sh'
# MEM_PACKS="2 8" sets part 4's releases, in packs of MEM_PACK_MIB (512) MiB (two releases give the
# growth); MEM_LOG=1 prints the updating launcher's log.
# Data goes to a fresh folder /tmp/chunk-bench.XXXXXX, deleted at the end (part 4 needs about 15 GB).
set -euo pipefail
cd "$(dirname "$0")/.."
. e2e/lib.sh
build=${1:-build/linux}
rounds=${2:-5}
parts=${3:-1234}
cmake --build "$build" --target tavu-test-launcher bench_chunks bench_blob_server bench_publish > /dev/null
launcher=$build/src/tavu-test-launcher
server=$build/bench/bench_blob_server
chunks=$build/bench/bench_chunks
make_work chunk-bench
on_exit_kill_pidfile "$work/*.pid"
port=48731
. bench/launcher.sh
echo "load before: $(uptime)"

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
stats() { curl -s "http://127.0.0.1:$port/bench/stats"; }
start_server() {  # root, delay ms
  "$server" "$1" $port "$2" > /dev/null 2>&1 &
  server_pid=$!
  on_exit_kill $server_pid
  for _ in $(seq 50); do stats > /dev/null 2>&1 && break; sleep 0.1; done
}
stop_server() { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
small_files() {  # folder: 200 files of 4-200 KiB (not chunked), the same in both versions
  python3 - "$1" <<'PY'
import os, random, sys
rng = random.Random(5)
for i in range(200):
    p = os.path.join(sys.argv[1], "assets", f"a{i % 8}", f"s{i:03d}.bin")
    os.makedirs(os.path.dirname(p), exist_ok=True)
    open(p, "wb").write(rng.randbytes(rng.randint(4096, 200 * 1024)))
PY
}

if [[ $parts == *1* || $parts == *3* ]]; then
  "$chunks" gen "$work" > /dev/null
  mkdir -p "$work/src1/data" "$work/src2/data"
  mv "$work/pack-v1.bin" "$work/src1/data/pack.bin"
  mv "$work/pack-v2.bin" "$work/src2/data/pack.bin"
fi

if [[ $parts == *1* ]]; then
  head -c $((64 << 20)) /dev/urandom > "$work/src1/data/music.bin"
  ln "$work/src1/data/music.bin" "$work/src2/data/music-renamed.bin"
  small_files "$work/src1"
  cp -al "$work/src1/assets" "$work/src2/assets"
  "$chunks" release "$work/src1" "$work/rel" v1 > "$work/rel1.txt"
  "$chunks" release "$work/src2" "$work/rel" v2 > "$work/rel2.txt"
  sync
  echo "== 1-2. release: $(sed -n 's/^files //p' "$work/rel1.txt") files, $(sed -n 's/^bytes //p' "$work/rel1.txt") bytes" \
    "($(sed -n 's/^chunked_files //p' "$work/rel1.txt") chunked, $(sed -n 's/^chunks //p' "$work/rel1.txt") chunks);" \
    "second version $(sed -n 's/^bytes //p' "$work/rel2.txt") bytes; 10 MB/s, 20 ms before each blob reply; $rounds rounds"
  start_server "$work/rel" 20
  : > "$work/times.txt"
  for ((r = 1; r <= rounds; r++)); do
    for k in 0 1; do
      kind=$([ $(((r + k) % 2)) = 0 ] && echo chunked || echo whole)
      d=$work/d-$kind
      cp "$work/rel/v1.$kind.json" "$work/rel/manifest.json"
      addr=$(start_launcher "$d")
      s0=$(stats)
      ti=$(run_task "$addr" api/update)
      s1=$(stats)
      curl -s -X POST -H 'Content-Type: application/json' -d '{"downloadBytesPerSecond":10000000}' "${addr}api/limits" > /dev/null
      cp "$work/rel/v2.$kind.json" "$work/rel/manifest.json"
      tu=$(run_task "$addr" api/update)
      s2=$(stats)
      stop_launcher "$d"
      log=$(sed -n 's/.*download: chunked files: //p' "$d/TAVU/launcher.log" | tail -1)
      echo "$kind $ti $tu ${s0% *} ${s0#* } ${s1% *} ${s1#* } ${s2% *} ${s2#* } $log" >> "$work/times.txt"
      printf "  round %d %-7s: install %6.2f s, update %6.2f s %s\n" "$r" "$kind" "$ti" "$tu" "${log:+($log)}"
      rm -rf "$d" "$d.out"
      sync
    done
  done
  stop_server
  python3 - "$work/times.txt" "$(sed -n 's/^bytes //p' "$work/rel1.txt")" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
total = int(sys.argv[2])
m = {}
for kind in ("chunked", "whole"):
    rs = [r for r in rows if r[0] == kind]
    m[kind] = dict(
        install=statistics.median(float(r[1]) for r in rs),
        update=statistics.median(float(r[2]) for r in rs),
        ubytes=statistics.median(int(r[7]) - int(r[5]) for r in rs),
        ureq=statistics.median(int(r[8]) - int(r[6]) for r in rs),
        ibytes=statistics.median(int(r[5]) - int(r[3]) for r in rs),
        ireq=statistics.median(int(r[6]) - int(r[4]) for r in rs))
for kind in ("chunked", "whole"):
    x = m[kind]
    print(f"  {kind:8s} update {x['update']:7.2f} s ({x['ubytes']:>11,.0f} bytes, {x['ureq']:4.0f} requests)   "
          f"install {x['install']:6.2f} s ({x['ibytes']:>11,.0f} bytes, {x['ireq']:4.0f} requests)")
c, w = m["chunked"], m["whole"]
print(f"update time, chunked / whole-file: {c['update'] / w['update']:.3f}x  (goal <= 0.1x)")
print(f"fresh install speed, chunked / today's: {w['install'] / c['install']:.3f}x  (goal >= 0.95x; "
      f"{total / c['install'] / 2**20:.0f} against {total / w['install'] / 2**20:.0f} MiB/s)")
PY
  rm -rf "$work/rel" "$work/src1/data/music.bin" "$work/src2/data/music-renamed.bin" "$work/src1/assets" "$work/src2/assets"
fi

if [[ $parts == *3* ]]; then
  echo "== 3. cutting on one core (MB/s, median of $rounds rounds, wall-clock / processor time)"
  cat "$work/src1/data/pack.bin" > /dev/null
  : > "$work/cut.txt"
  for ((r = 1; r <= rounds; r++)); do
    taskset -c 1 "$chunks" speed "$work/src1/data/pack.bin" |
      awk '{v[$1] = $2} END {print v["cut_mb_s"], v["cut_cpu_mb_s"], v["cut_and_hash_mb_s"], v["cut_and_hash_cpu_mb_s"]}' >> "$work/cut.txt"
  done
  echo "  cutting rule alone:               $(cut -d' ' -f1 "$work/cut.txt" | median) / $(cut -d' ' -f2 "$work/cut.txt" | median)  (goal >= 1000)"
  echo "  cutting and SHA-256 of each chunk: $(cut -d' ' -f3 "$work/cut.txt" | median) / $(cut -d' ' -f4 "$work/cut.txt" | median)  (the publisher's cutting thread)"
  rm -rf "$work/src1" "$work/src2"
  echo "== 3. publishing a 2 GiB release, with chunk lists against without ($rounds rounds)"
  "$build/bench/bench_publish" --chunking "$rounds"
fi

if [[ $parts == *4* ]]; then
  echo "== 4. peak memory of a chunked update"
  for packs in ${MEM_PACKS:-2 8}; do
    rm -rf "$work/m"
    mkdir -p "$work/m/src1/data" "$work/m/src2/data"
    for ((i = 0; i < packs; i++)); do
      "$chunks" gen "$work/m" "${MEM_PACK_MIB:-512}" $((100 + i)) > /dev/null
      mv "$work/m/pack-v1.bin" "$work/m/src1/data/pack-$i.bin"
      mv "$work/m/pack-v2.bin" "$work/m/src2/data/pack-$i.bin"
    done
    "$chunks" release "$work/m/src1" "$work/m/rel" v1 > "$work/m/rel1.txt"
    "$chunks" release "$work/m/src2" "$work/m/rel" v2 > "$work/m/rel2.txt"
    sync
    start_server "$work/m/rel" 0
    cp "$work/m/rel/v1.chunked.json" "$work/m/rel/manifest.json"
    d=$work/m/d
    addr=$(start_launcher "$d")
    run_task "$addr" api/update > /dev/null
    mi=$(hwm "$d")
    stop_launcher "$d"
    sync
    cp "$work/m/rel/v2.chunked.json" "$work/m/rel/manifest.json"
    addr=$(start_launcher "$d")
    m0=$(hwm "$d")
    s0=$(stats)
    tu=$(run_task "$addr" api/update)
    s1=$(stats)
    mu=$(hwm "$d")
    stop_launcher "$d"
    stop_server
    log=$(sed -n 's/.*download: chunked files: //p' "$d/TAVU/launcher.log" | tail -1)
    [ -z "${MEM_LOG:-}" ] || grep -v "api/state" "$d/TAVU/launcher.log" | tail -n 60
    python3 - "$packs" "$(sed -n 's/^chunks //p' "$work/m/rel1.txt")" "$(sed -n 's/^chunks //p' "$work/m/rel2.txt")" \
      "$mi" "$m0" "$mu" "$tu" "${s0% *}" "${s1% *}" "$log" <<'PY'
import sys
packs, local, new, mi, m0, mu = map(int, sys.argv[1:7])
tu, b0, b1, log = float(sys.argv[7]), int(sys.argv[8]), int(sys.argv[9]), sys.argv[10]
design = 48 * local + (36 + 17) * new + 4 * 256 * 1024
print(f"  {packs * 512 / 1024:.1f} GiB of chunked files ({local} chunks installed, {new} in the new version): "
      f"update {tu:.1f} s, {b1 - b0:,} bytes sent ({log})")
print(f"    peak RSS of the updating launcher {mu / 1024:.1f} MiB (at its start {m0 / 1024:.1f} MiB; "
      f"the install's launcher {mi / 1024:.1f} MiB)  goal < 32 MiB")
print(f"    the design's figure: 48 B x {local} + 53 B x {new} + 4 x 256 KiB = {design / 2**20:.1f} MiB above the start")
PY
    echo "$packs $(sed -n 's/^chunks //p' "$work/m/rel1.txt") $(sed -n 's/^chunks //p' "$work/m/rel2.txt") $m0 $mu" >> "$work/mem.txt"
    rm -rf "$work/m"
  done
  [ "$(wc -l < "$work/mem.txt")" = 2 ] && python3 - "$work/mem.txt" <<'PY'
import sys
(p1, l1, n1, a1, u1), (p4, l4, n4, a4, u4) = [map(int, l.split()) for l in open(sys.argv[1])]
grow = (u4 - u1) * 1024
design = 48 * (l4 - l1) + 53 * (n4 - n1)
print(f"  from {p1 * 512} to {p4 * 512} MiB of chunked files: the peak grew {grow / 2**20:.2f} MiB "
      f"(the design: {design / 2**20:.2f} MiB, {grow / max(1, l4 - l1 + n4 - n1):.0f} B per added chunk)")
PY
fi
echo "load after: $(uptime)"
