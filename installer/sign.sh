#!/usr/bin/env bash
# Signs a Windows executable in place (Authenticode, SHA-256) with Debian's osslsigncode: certificate and
# key from a PKCS#12 file, whose password is read from TAVU_CODESIGN_PASSWORD when this runs (it is never
# written into the build files or the tree, nor put on a command line); timestamped when a timestamp
# address is given.
# Usage: installer/sign.sh <PKCS#12 file> <timestamp address, or ""> <file>
set -euo pipefail
[ $# = 3 ] || { echo "usage: $0 <PKCS#12 file> <timestamp address or \"\"> <file>" >&2; exit 2; }
p12=$1 stamp=$2 file=$3
[ -n "${TAVU_CODESIGN_PASSWORD+set}" ] || { echo "sign.sh: TAVU_CODESIGN_PASSWORD is not set" >&2; exit 1; }
ts=()
[ -z "$stamp" ] || ts=(-ts "$stamp")
signed="$file.signing"
rm -f "$signed"
osslsigncode sign -pkcs12 "$p12" -readpass /dev/stdin -h sha256 -n TAVU "${ts[@]}" \
  -in "$file" -out "$signed" > /dev/null <<< "$TAVU_CODESIGN_PASSWORD" || { rm -f "$signed"; exit 1; }
mv -f "$signed" "$file"
