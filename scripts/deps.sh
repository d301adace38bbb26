#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine (run as root).
# npm packages come from package-lock.json through `npm ci`.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config
  libboost-dev libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libsqlite3-dev libzip-dev
  libgtest-dev
  g++-mingw-w64-x86-64-posix
  nodejs npm
  chromium zenity
  wine wine64
  curl ca-certificates python3
  nginx-light wrk
  libpq-dev postgresql
  unicode-data libzip-dev
  clang libclang-rt-dev
  nsis osslsigncode xdelta3 unicode-data
)
missing=()
for p in "${packages[@]}"; do
  # A Node.js from elsewhere (such as NodeSource's, which bundles npm and conflicts with Debian's npm)
  # serves as well as Debian's.
  case "$p" in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
