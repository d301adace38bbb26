#!/usr/bin/env bash
# A throw-away code-signing certificate for the tests: FOLDER/codesign.p12 (its password printed on
# standard output) and FOLDER/codesign.pem (the certificate alone, to verify with).
# Usage: installer/test-cert.sh FOLDER
set -euo pipefail
dir=$1
mkdir -p "$dir"
pass=$(openssl rand -hex 16)
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=TAVU test signer" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  -keyout "$dir/codesign.key" -out "$dir/codesign.pem" 2> /dev/null
openssl pkcs12 -export -inkey "$dir/codesign.key" -in "$dir/codesign.pem" -out "$dir/codesign.p12" \
  -passout "pass:$pass"
rm -f "$dir/codesign.key"
printf '%s\n' "$pass"
