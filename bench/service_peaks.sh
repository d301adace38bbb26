#!/usr/bin/env bash
# The game service at its peaks, in one run: players signing in at once and a flood of sign-in starts
# (bench/signins.sh: PostgreSQL, two instances behind nginx), then the memory and time of an 8 MiB
# release body (bench/release_body.sh, 3 rounds). Prints the machine's load before each part: the
# figures mean little on a busy machine.
# Usage: bench/service_peaks.sh [build folder]   (default build/linux; listens on fixed loopback ports)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
echo "== sign-ins ($(date -u +%FT%TZ))"
bench/signins.sh "$build" 10
echo "== release body (load now: $(cut -d' ' -f1 /proc/loadavg))"
bench/release_body.sh 3 "$build/service/tavu-service"
