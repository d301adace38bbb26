#!/usr/bin/env bash
# Chunking benchmark (not a test), one run:
#  1. cutting speed on one core (taskset) over a 512 MiB data pack held in memory, beside sha256sum and
#     openssl's SHA-256 over the same file (from the page cache) in the same run; contenders alternate over
#     the rounds and the medians are printed, wall-clock and processor-time figures both;
#     and the publisher's pass over the pack (read, SHA-256, cut) before chunking and now;
#  2. the bytes an update from the pack to its second version (20 assets replaced by others of other
#     sizes, 10 added, 5 removed) must fetch as chunks, for averages of 64, 128 and 256 KiB, beside the
#     size of xdelta3's patch for the same pair (-9, a source window of the whole file).
#  3. the bytes the launcher's plan fetches for that update (ranges joined across small gaps), beside
#     xdelta3's patch and today's whole-file update, and for a renamed file.
# Data goes to a fresh folder under /tmp and is deleted at the end.
#   bench/chunks.sh [build folder] [rounds]        (default build/linux, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
rounds=${2:-5}
cmake --build "$build" --target bench_chunks >/dev/null
bin=$build/bench/bench_chunks
work=$(mktemp -d /tmp/tavu-chunks-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$bin" gen "$work" >"$work/gen.txt"
v1=$work/pack-v1.bin
v2=$work/pack-v2.bin
size=$(stat -c %s "$v1")
echo "data pack: $(stat -c %s "$v1") bytes, $(sed -n 's/assets_v1 //p' "$work/gen.txt") assets;" \
  "second version: $(stat -c %s "$v2") bytes, $(sed -n 's/assets_v2 //p' "$work/gen.txt") assets"

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
# MB/s of a command over the pack: wall-clock and processor time (user + system).
timed() {
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" taskset -c 1 "$@" >/dev/null
  read -r wall user sys <"$work/time.txt"
  awk -v b="$size" -v w="$wall" -v u="$user" -v s="$sys" \
    'BEGIN {printf "%.0f %.0f\n", b/1e6/(w>0?w:0.01), b/1e6/((u+s)>0?(u+s):0.01)}'
}

cat "$v1" >/dev/null  # into the page cache
for ((r = 1; r <= rounds; r++)); do
  taskset -c 1 "$bin" speed "$v1" >"$work/speed.txt"
  awk '/^cut_mb_s/ {print $2 > "'"$work"'/cut.wall"} /^cut_cpu_mb_s/ {print $2 > "'"$work"'/cut.cpu"}
       /^cut_and_hash_mb_s/ {print $2 > "'"$work"'/pass.wall"} /^cut_and_hash_cpu_mb_s/ {print $2 > "'"$work"'/pass.cpu"}' \
    "$work/speed.txt"
  for f in cut pass; do cat "$work/$f.wall" >>"$work/all.$f.wall"; cat "$work/$f.cpu" >>"$work/all.$f.cpu"; done
  timed sha256sum "$v1" >>"$work/sha256sum.txt"
  timed openssl dgst -sha256 "$v1" >>"$work/openssl.txt"
done
echo
echo "one core, median of $rounds rounds (MB/s, wall-clock / processor time):"
printf "  %-44s %6s / %6s\n" "cutting (the rule alone, from memory)" "$(median <"$work/all.cut.wall")" "$(median <"$work/all.cut.cpu")"
printf "  %-44s %6s / %6s\n" "cutting and SHA-256 of each chunk" "$(median <"$work/all.pass.wall")" "$(median <"$work/all.pass.cpu")"
printf "  %-44s %6s / %6s\n" "sha256sum (from the page cache)" "$(cut -d' ' -f1 "$work/sha256sum.txt" | median)" "$(cut -d' ' -f2 "$work/sha256sum.txt" | median)"
printf "  %-44s %6s / %6s\n" "openssl dgst -sha256 (from the page cache)" "$(cut -d' ' -f1 "$work/openssl.txt" | median)" "$(cut -d' ' -f2 "$work/openssl.txt" | median)"


# The release walk's pass over the pack, before chunking and now (two threads where two cores are free).
"$bin" walk "$v1" "$rounds" >"$work/walk.txt"
echo "  publisher's pass over the pack, before / now: $(sed -n 's/walk_before_mb_s //p' "$work/walk.txt") /" \
  "$(sed -n 's/walk_now_mb_s //p' "$work/walk.txt") MB/s (wall-clock, median)"

echo
start=$(date +%s)
xdelta3 -9 -f -B "$size" -e -s "$v1" "$v2" "$work/patch.xd"
patch=$(stat -c %s "$work/patch.xd")
rm -f "$work/patch.xd"
echo "xdelta3 -9 -B $size: patch $patch bytes ($(($(date +%s) - start)) s)"
echo "update to the second version (chunks the old version lacks, each distinct chunk once, plus the list):"
for avg in 64 128 256; do
  "$bin" diff "$v1" "$v2" "$avg" >"$work/diff.txt"
  missing=$(sed -n 's/missing_bytes //p' "$work/diff.txt")
  list=$(sed -n 's/list_bytes //p' "$work/diff.txt")
  chunks=$(sed -n 's/^chunks //p' "$work/diff.txt")
  awk -v a="$avg" -v m="$missing" -v l="$list" -v c="$chunks" -v p="$patch" -v s="$size" 'BEGIN {
    printf "  average %3d KiB: %9d bytes of chunks + %7d bytes of list = %5.2f x the patch, %4.2f %% of the pack (%d chunks)\n",
      a, m, l, (m + l) / p, 100 * (m + l) / s, c }'
done

# The launcher's own plan for the same update (average 64 KiB, the published set): the ranges it fetches,
# with neighbours and small gaps joined, against today's whole-file update and xdelta3's patch; and a file
# renamed in the update (its bytes already on the disk under another name).
"$bin" plan "$v1" "$v2" >"$work/plan.txt"
fetch=$(sed -n 's/fetch_bytes //p' "$work/plan.txt")
ranges=$(sed -n 's/^ranges //p' "$work/plan.txt")
list=$(sed -n 's/list_bytes //p' "$work/plan.txt")
renamed=$(sed -n 's/renamed_fetch_bytes //p' "$work/plan.txt")
gap=$(sed -n 's/join_gap //p' "$work/plan.txt")
size2=$(stat -c %s "$v2")
echo
echo "bytes fetched by the update (the launcher's plan: ranges joined across gaps of up to $gap bytes):"
awk -v f="$fetch" -v l="$list" -v r="$ranges" -v p="$patch" -v s="$size2" 'BEGIN {
  printf "  chunked:    %10d bytes (%d ranges) + %7d bytes of list = %5.2f x the xdelta3 patch, %5.2f %% of the pack\n",
    f, r, l, (f + l) / p, 100 * (f + l) / s
  printf "  xdelta3 -9: %10d bytes\n", p
  printf "  whole file: %10d bytes (today)\n", s }'
echo "  renamed file: $renamed bytes fetched"
