#!/usr/bin/env bash
# The launcher's Authenticode check (a new executable must carry a valid signature by the running one's
# signer), under Wine: tavu-authenticode-check, built from the launcher's own check, against files signed
# here with osslsigncode. The "running" executable is the build's signed launcher when the build's
# throw-away certificate is given (TAVU_CODESIGN_PKCS12, its password in TAVU_CODESIGN_PASSWORD, as the
# test command does); otherwise a copy of the check program signed with a certificate made here. Against
# it: a copy re-signed with the same certificate (taken), one signed with a second certificate of the same
# name (refused), one unsigned (refused), one with a byte changed after signing (refused, the image hash),
# one whose signature bytes changed (refused); and an unsigned running executable takes nothing.
# Usage: flock /tmp/tavu-8787.lock e2e/wine-authenticode.sh   (after the windows preset is built)
set -euo pipefail
cd "$(dirname "$0")/.."
. e2e/lib.sh
tool=build/windows/src/tavu-authenticode-check.exe
[ -f "$tool" ] || { echo "wine-authenticode: missing $tool (build the windows preset)"; exit 1; }
command -v wine >/dev/null || { echo "wine-authenticode: wine is not installed (scripts/deps.sh)" >&2; exit 1; }
command -v osslsigncode >/dev/null || { echo "wine-authenticode: osslsigncode is not installed (scripts/deps.sh)" >&2; exit 1; }

make_work tavu-wine-authenticode
wine_prefix wine-authenticode
fail() { echo "wine-authenticode: FAILED: $*"; exit 1; }

# sign P12 PASSWORD IN OUT [NAME]: IN, signed as the build signs (SHA-256), into OUT; NAME (default TAVU)
# is the program name in the signed attributes (two signatures made within a second are otherwise the
# same bytes).
sign() {
  osslsigncode sign -pkcs12 "$1" -readpass /dev/stdin -h sha256 -n "${5:-TAVU}" -in "$3" -out "$4" > /dev/null <<< "$2" ||
    fail "cannot sign $3"
}
unsign() { osslsigncode remove-signature -in "$1" -out "$2" > /dev/null || fail "cannot remove the signature of $1"; }

pass2=$(installer/test-cert.sh "$work/second")
if [ -n "${TAVU_CODESIGN_PKCS12:-}" ]; then
  p12=$TAVU_CODESIGN_PKCS12 pass1=${TAVU_CODESIGN_PASSWORD:?TAVU_CODESIGN_PASSWORD is not set}
  running=build/windows/src/tavu-launcher.exe
  cp "$running" "$work/running.exe"
else
  pass1=$(installer/test-cert.sh "$work/first")
  p12=$work/first/codesign.p12
  sign "$p12" "$pass1" "$tool" "$work/running.exe"
fi
r=$work/running.exe
unsign "$r" "$work/unsigned.exe"
sign "$p12" "$pass1" "$work/unsigned.exe" "$work/same.exe" "TAVU re-signed"
sign "$work/second/codesign.p12" "$pass2" "$work/unsigned.exe" "$work/other.exe"
cmp -s "$work/same.exe" "$r" && fail "the re-signed copy is byte for byte the running one (nothing tested)"
# One byte of the image, after signing (all but the checksum and the signature's own place is hashed).
cp "$r" "$work/changed.exe"
printf '\xcc' | dd of="$work/changed.exe" bs=1 seek=$((0x600)) conv=notrunc status=none
cmp -s "$work/changed.exe" "$r" && fail "the changed copy did not change"
# One byte of the signature itself: the signer's signature is the signed message's last field, in the
# file's last bytes (before at most 7 bytes of padding).
cp "$r" "$work/badsig.exe"
size=$(stat -c %s "$r")
printf '\x55' | dd of="$work/badsig.exe" bs=1 seek=$((size - 40)) conv=notrunc status=none
cmp -s "$work/badsig.exe" "$r" && fail "the signature did not change"

# check RUNNING CANDIDATE=EXPECTED...: one run of the check (each Wine start costs a second or more) for
# all the candidates; each verdict must start with its EXPECTED text. The work folder is an absolute
# path, which Wine's drive Z: shows as it is.
wpath() { printf 'Z:%s' "${1//\//\\}"; }
checks=0
check() {
  local running=$1 args=() want=() out i
  shift
  for pair in "$@"; do
    args+=("$(wpath "${pair%%=*}")")
    want+=("${pair#*=}")
  done
  out=$(wine "$tool" "$(wpath "$running")" "${args[@]}" 2>/dev/null | tr -d '\r') || true
  mapfile -t got <<< "$out"
  for i in "${!want[@]}"; do
    [[ ${got[$i]:-} == "${want[$i]}"* ]] ||
      fail "$(basename "$running") vs $(basename "${args[$i]//\\//}"): \"${got[$i]:-}\" (expected \"${want[$i]}…\")"
    echo "wine-authenticode: $(basename "$running") vs $(basename "${args[$i]//\\//}"): ${got[$i]}"
    checks=$((checks + 1))
  done
}
check "$r" \
  "$work/same.exe=same signer" \
  "$work/other.exe=refused: the new executable is signed by another certificate" \
  "$work/unsigned.exe=refused: the new executable has no valid signature: not signed" \
  "$work/changed.exe=refused: the new executable has no valid signature: the file was changed after signing (TRUST_E_BAD_DIGEST)" \
  "$work/badsig.exe=refused: the new executable has no valid signature: the signature does not verify"
check "$work/unsigned.exe" "$work/same.exe=refused: the running executable has no valid signature"
check "$work/changed.exe" "$work/changed.exe=refused: the running executable has no valid signature: the file was changed"
echo "wine-authenticode: PASS ($checks checks)"
