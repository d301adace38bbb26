#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build with its unit and integration tests (CTest), the
# service's tests again on a throw-away PostgreSQL, the same tests under the address and
# undefined-behaviour sanitizers, the game service behind nginx, the Windows cross-build with its smoke test under Wine, the page's unit tests and the browser tests (node
# --test), then the fuzzers for a minute each. Run as root on a fresh machine (scripts/deps.sh installs
# what is missing). Ends non-zero when anything failed; the test stages all run even when an earlier one
# failed.
set -uo pipefail
cd "$(dirname "$0")/.."

failed=()
started=$SECONDS

stage() {
  echo
  echo "==> $1"
}

# A stage that later stages need: stop at once when it fails.
must() {
  local name="$1"
  shift
  stage "$name"
  if ! "$@"; then
    echo "FAILED: $name - stopping" >&2
    exit 1
  fi
}

# A test stage: note a failure and go on.
check() {
  local name="$1"
  shift
  stage "$name"
  local t=$SECONDS
  if "$@"; then
    echo "--- $name: ok ($((SECONDS - t)) s)"
  else
    echo "--- $name: FAILED ($((SECONDS - t)) s)" >&2
    failed+=("$name")
  fi
}

must "dependencies" scripts/deps.sh
must "linux build" bash -c 'cmake --preset linux && cmake --build --preset linux'
check "linux tests (ctest)" ctest --preset linux
# The service's whole suite again on PostgreSQL: a throw-away cluster, each test in a schema of its own.
check "service tests on PostgreSQL (ctest)" e2e/with-postgres.sh ctest --preset linux -L service
# The same suite built with the address and undefined-behaviour sanitizers; any report fails its test.
if stage "asan build" && cmake --preset asan && cmake --build --preset asan; then
  check "asan tests (ctest)" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --preset asan
else
  failed+=("asan build")
fi
check "game service behind nginx" e2e/service-nginx.sh
check "blobs served by nginx from the blob folder (--blob-base)" e2e/service-cdn.sh
check "launcher self-update through the service (signed package, swap on the same address)" e2e/selfupdate-service.sh
check "two service instances on PostgreSQL behind nginx" e2e/service-nginx-pg.sh
# The Windows build is signed with a throw-away code-signing certificate made here, as an owner's would
# be with theirs; the installer test checks the signatures.
codesign_dir=build/codesign-test
export TAVU_CODESIGN_PASSWORD
if stage "windows build" && TAVU_CODESIGN_PASSWORD=$(installer/test-cert.sh "$codesign_dir") &&
    cmake --preset windows -DTAVU_CODESIGN_PKCS12="$PWD/$codesign_dir/codesign.p12" &&
    cmake --build --preset windows; then
  check "windows smoke test (wine)" e2e/wine-smoke.sh
  check "windows file layer and one launcher per data folder (wine)" e2e/wine-files.sh
  check "windows install and play (wine, WinHTTP)" e2e/wine-install.sh
  check "windows resume after a kill, verify and repair, a chunked update (wine, WinHTTP ranges, nginx)" e2e/wine-resume.sh
  check "windows pickers (wine, fake powershell)" e2e/pick-wine.sh
  check "windows app window (wine, fake chrome)" e2e/wine-window.sh
  check "windows signed releases (wine, BCrypt)" e2e/wine-signed.sh
  check "windows self-update: swap on the same address, rollback, tampered description (wine)" e2e/wine-selfupdate.sh
  check "windows self-update without a key: the new executable's Authenticode signer (wine, osslsigncode)" \
    env TAVU_CODESIGN_PKCS12="$PWD/$codesign_dir/codesign.p12" e2e/wine-authenticode.sh
  check "windows installer: install, over a running launcher, uninstall; signatures (wine, NSIS)" \
    env TAVU_CODESIGN_CERT="$PWD/$codesign_dir/codesign.pem" e2e/wine-installer.sh
  # Later builds of this tree are unsigned again (the throw-away password is gone with this run).
  cmake --preset windows -DTAVU_CODESIGN_PKCS12= > /dev/null
else
  failed+=("windows build")
fi
# The browser tests share the service's port and the launcher's port range: one file at a time.
check "page and browser tests (node --test)" node --test --test-concurrency=1 ui/ e2e/
# libFuzzer harnesses (clang, build/fuzz), each for 60 s from its committed seeds.
check "fuzzers (60 s each)" fuzz/all.sh 60

echo
echo "==> done in $((SECONDS - started)) s"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "all stages passed"
