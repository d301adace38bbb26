#!/usr/bin/env bash
# Builds everything and runs the launcher against the reference game service with a demo release.
# The service keeps its data in build/demo/service (delete that folder to start over); on first run it
# publishes a small demo release, a welcome news entry and the admin account "admin" (sign in with the
# development sign-in page as "admin" to open the admin console).
# With a display the launcher opens its app window in Chromium/Chrome/Edge (or the default browser);
# without one it runs headless and prints its address. On a fresh machine run it as root (sudo):
# scripts/deps.sh installs what is missing, and the launcher then runs as the user who called sudo, since a
# browser refuses to run as root. Ctrl+C ends both; so does closing the launcher's window (the launcher
# ends about 20 s after its page stops pinging).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset linux
cmake --build --preset linux
exe="$PWD/build/linux/src/tavu-launcher"
service="$PWD/build/linux/service/tavu-service"

# The demo release: the test game (built for this system, so "play" works here), a page and some data.
demo=build/demo
if [ ! -d "$demo/service" ]; then
  rm -rf "$demo/release"
  mkdir -p "$demo/release/web" "$demo/release/data/maps"
  cp build/linux/tools/testgame "$demo/release/Game.exe"
  printf '<!doctype html><meta charset="utf-8"><title>TAVU</title><h1>TAVU</h1>\n' > "$demo/release/web/index.html"
  head -c 2000000 /dev/urandom > "$demo/release/data/maps/arena.bin"
  head -c 500000 /dev/urandom > "$demo/release/data/sounds.bin"
  "$service" demo --data "$demo/service" --release "$demo/release"
fi
"$service" --listen 127.0.0.1:8787 --data "$demo/service" --dev-signin &
service_pid=$!
trap 'kill $service_pid 2>/dev/null || true' EXIT INT TERM
for _ in $(seq 50); do curl -sf http://127.0.0.1:8787/api/news > /dev/null && break; sleep 0.2; done
echo "game service on http://127.0.0.1:8787"

# A browser refuses to run as root, so under sudo the launcher runs as the user who called sudo (with
# their data folder, ~/.cache/TAVU), with or without a display. Only when that user cannot run the build
# (a clone under /root) or there is no such user does it run as root, and then headless.
run_launcher() {
  local as=()
  if [ "$(id -u)" = 0 ]; then
    if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] && sudo -u "$SUDO_USER" test -x "$exe"; then
      as=(sudo -u "$SUDO_USER" --preserve-env=DISPLAY,WAYLAND_DISPLAY,XAUTHORITY,XDG_RUNTIME_DIR,VLX_NO_BROWSER,VLX_DATA_DIR)
    else
      echo "The launcher runs as root (no sudo user who can run $exe), so without a browser window."
      export VLX_NO_BROWSER=1
    fi
  fi
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    export VLX_NO_BROWSER=1
  fi
  if [ -n "${VLX_NO_BROWSER:-}" ]; then
    echo "Headless: open the launcher's address below in a browser on this machine; signing in prints"
    echo "the sign-in address the same way. Ctrl+C ends the launcher and the service."
  fi
  "${as[@]}" "$exe"
}
run_launcher
