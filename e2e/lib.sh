# Shared pieces of the end-to-end and benchmark scripts: one clean-up at exit, a work folder, nginx with
# a given site, the game service on a data folder, the development sign-in, publishing by hand, the
# test launcher, the Wine prefix, release folders. Sourced by a script after `set -euo pipefail`, from the repository
# root:
#   . e2e/lib.sh
# The functions return non-zero instead of exiting, so a script can say what failed:
#   service_start "$service" 8787 "$work/svc" "$work/svc.log" --dev-signin || fail "the service did not start"

# ---- clean-up
# What a script starts or makes, it registers; at exit (however the script ends) the registered
# processes are ended and waited for, then the registered commands run, then the registered paths are
# removed.
cleanup_pids=()
cleanup_pidfiles=()
cleanup_commands=()
cleanup_paths=()

# on_exit_kill PID...: processes started by this script.
on_exit_kill() { cleanup_pids+=("$@"); }
# on_exit_kill_pidfile PATTERN...: the processes whose ids the files matching PATTERN hold at exit (a
# daemon's pid file; the pid files of processes started inside $( ), which this shell cannot wait for).
on_exit_kill_pidfile() { cleanup_pidfiles+=("$@"); }
# on_exit_run COMMAND [ARGUMENT...]: one command, run after the processes have ended (its output unshown).
on_exit_run() {
  local quoted
  printf -v quoted '%q ' "$@"
  cleanup_commands+=("$quoted")
}
# on_exit_remove PATH...: files and folders removed last.
on_exit_remove() { cleanup_paths+=("$@"); }

# stop_processes: ends every registered process now and forgets them (a benchmark between its set-ups).
stop_processes() {
  local pattern file pid others=()
  for pattern in "${cleanup_pidfiles[@]}"; do
    while IFS= read -r file; do
      for pid in $(cat "$file" 2> /dev/null); do
        kill "$pid" 2> /dev/null && others+=("$pid")
      done
    done < <(compgen -G "$pattern" || true)
  done
  for pid in "${cleanup_pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${cleanup_pids[@]}"; do wait "$pid" 2> /dev/null || true; done
  # Not this shell's children: polled until gone, for at most 5 s each.
  for pid in "${others[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
  done
  cleanup_pids=()
  cleanup_pidfiles=()
}

cleanup() {
  local command path
  stop_processes
  for command in "${cleanup_commands[@]}"; do eval "$command" > /dev/null 2>&1 || true; done
  for path in "${cleanup_paths[@]}"; do rm -rf "$path"; done
}
trap cleanup EXIT

# make_work NAME: a fresh folder /tmp/NAME.XXXXXX in $work, removed at exit.
make_work() {
  work=$(mktemp -d "/tmp/$1.XXXXXX") || return 1
  on_exit_remove "$work"
}

# ---- nginx
# nginx_start FOLDER [WORKERS] [CONNECTIONS] < SITE: nginx with its configuration, pid file, error log
# (FOLDER/error.log) and temporary folders in FOLDER, a new folder directly inside the script's work
# folder; SITE, read from standard input, is the inside of the http block: the access log, the servers,
# any upstream. Checks the configuration with `nginx -t`, then starts nginx; it is ended at exit.
# WORKERS defaults to 1, CONNECTIONS (per worker) to 256. Run as root, nginx's workers run as nobody,
# and FOLDER is opened to them; a site that serves files from elsewhere opens those itself.
nginx_start() {
  local dir=$1 workers=${2:-1} connections=${3:-256} site user_line=""
  site=$(cat)
  mkdir -p "$dir/tmp" || return 1
  chmod 777 "$dir/tmp" || return 1
  if [ "$(id -u)" = 0 ]; then
    user_line="user nobody nogroup;"
    chmod 755 "$dir" && chmod a+x "$(dirname "$dir")" || return 1
  fi
  cat > "$dir/nginx.conf" <<CONF || return 1
$user_line
worker_processes $workers;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections $connections; }
http {
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
$site
}
CONF
  on_exit_kill_pidfile "$dir/nginx.pid"
  nginx -t -q -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" || return 1
  nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf"
}

# nginx_stop FOLDER: ends the nginx started on FOLDER and waits (at most 5 s) until it has gone.
nginx_stop() {
  local pid
  pid=$(cat "$1/nginx.pid" 2> /dev/null) || return 0
  kill "$pid" 2> /dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2> /dev/null || return 0; sleep 0.1; done
}

# ---- the game service
# service_start EXE PORT DATA LOG [OPTION...]: the game service EXE on 127.0.0.1:PORT with its data in
# the folder DATA and the given options, its output appended to LOG; ended at exit. Sets service_pid.
# Returns once the service answers /api/news, or fails after 10 s or when it ends first.
service_start() {
  service_spawn "$@" && service_wait "$2" "$service_pid"
}

# service_spawn EXE PORT DATA LOG [OPTION...]: the same without waiting (instances that start together).
service_spawn() {
  local exe=$1 port=$2 data=$3 log=$4
  shift 4
  "$exe" --listen "127.0.0.1:$port" --data "$data" "$@" >> "$log" 2>&1 &
  service_pid=$!
  on_exit_kill "$service_pid"
}

# service_wait PORT [PID]: waits until the service on 127.0.0.1:PORT answers /api/news; fails after 10 s,
# or when the process PID has ended.
service_wait() {
  for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$1/api/news" > /dev/null && return 0
    [ -z "${2:-}" ] || kill -0 "$2" 2> /dev/null || return 1
    sleep 0.1
  done
  return 1
}

# ---- signing in, publishing, the test launcher
# dev_token BASE NAME [CURL OPTION...]: signs NAME in through the development sign-in of the service at
# BASE (the start page, then the form); prints the token, or says what the sign-in gave and fails.
dev_token() {
  local base=$1 name=$2 state location token
  shift 2
  state=$(curl -sf "$@" "$base/auth/discord?port=47219" | sed -n 's/.*name="state" value="\([0-9a-f]*\)".*/\1/p')
  [ -n "$state" ] || { echo "no sign-in form at $base" >&2; return 1; }
  location=$(curl -s "$@" -o /dev/null -D - -H 'Content-Type: application/x-www-form-urlencoded' \
    --data "state=$state&name=$name" "$base/auth/dev" | tr -d '\r' | sed -n 's/^location: //Ip')
  token=$(printf '%s' "$location" | sed -n 's/.*#token=\([0-9a-f]*\).*/\1/p')
  [ ${#token} = 64 ] || { echo "sign-in gave: $location" >&2; return 1; }
  printf '%s\n' "$token"
}

# publish_files BASE TOKEN FOLDER VERSION PATH... [-- CURL OPTION...]: what the owner's launcher does with
# those files of FOLDER, by hand: each uploaded as a blob, then the release posted. The curl options go
# to every request. Says which request failed, with its status and answer.
publish_files() {
  local base=$1 token=$2 dir=$3 version=$4 path sum size total=0 code out entries=() opts=()
  shift 4
  local paths=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do paths+=("$1"); shift; done
  [ $# -gt 0 ] && { shift; opts=("$@"); }
  out=$(mktemp) || return 1
  for path in "${paths[@]}"; do
    sum=$(sha256sum "$dir/$path" | cut -d' ' -f1)
    size=$(stat -c %s "$dir/$path")
    total=$((total + size))
    entries+=("{\"path\":\"$path\",\"size\":$size,\"sha256\":\"$sum\"}")
    code=$(curl -s "${opts[@]}" -o "$out" -w '%{http_code}' -X PUT -H "Authorization: Bearer $token" \
      -H 'Content-Type: application/octet-stream' --data-binary "@$dir/$path" "$base/api/admin/blob/$sum")
    [ "$code" = 200 ] || { echo "upload of $path: $code $(cat "$out")" >&2; rm -f "$out"; return 1; }
  done
  code=$(curl -s "${opts[@]}" -o "$out" -w '%{http_code}' -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/json' \
    --data "{\"manifest\":{\"version\":\"$version\",\"files\":[$(IFS=,; echo "${entries[*]}")],\"total\":$total}}" \
    "$base/api/admin/release")
  [ "$code" = 200 ] || { echo "release: $code $(cat "$out")" >&2; rm -f "$out"; return 1; }
  rm -f "$out"
}

# launcher_start EXE SERVICE_URL DATA OUTPUT: the Linux test launcher, without a browser, for the service
# at SERVICE_URL with its data folder DATA and its output in OUTPUT; ended at exit. Sets launcher_pid and
# launcher_addr (its address) once it printed its start line; fails after 10 s.
launcher_start() {
  VLX_NO_BROWSER=1 VLX_DATA_DIR="$3" "$1" "$2" > "$4" 2>&1 < /dev/null &
  launcher_pid=$!
  on_exit_kill "$launcher_pid"
  launcher_addr=
  for _ in $(seq 100); do
    launcher_addr=$(sed -n 's/^launcher on //p' "$4" 2> /dev/null)
    [ -n "$launcher_addr" ] && return 0
    kill -0 "$launcher_pid" 2> /dev/null || return 1
    sleep 0.1
  done
  return 1
}

# launcher_api ADDRESS ROUTE [JSON]: a POST to the launcher's /api/ROUTE (default body {}); prints the answer.
launcher_api() {
  curl -s -X POST -H 'Content-Type: application/json' -d "${3:-{\}}" "${1%/}/api/$2"
}

# launcher_settle ADDRESS [SECONDS]: waits (default 60 s) while the launcher at ADDRESS is checking,
# downloading or publishing; prints its state object then.
launcher_settle() {
  local st
  for _ in $(seq $((${2:-60} * 10))); do
    st=$(launcher_api "$1" state)
    case $st in *'"state":"downloading"'*|*'"state":"checking"'*|*'"state":"publishing"'*) sleep 0.1 ;; *) break ;; esac
  done
  printf '%s' "$st"
}

# ---- Wine
# wine_prefix NAME: the Windows tests' Wine prefix, build/windows/wineprefix (kept between runs; made the
# first time, which takes ten seconds or more, saying so as NAME), quiet, without Mono or Gecko prompts,
# without menu entries made on the Linux side and without a display; this prefix's Wine processes are
# ended at exit.
wine_prefix() {
  export WINEPREFIX="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/windows/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  unset DISPLAY WAYLAND_DISPLAY
  on_exit_run wineserver -k
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "$1: making the Wine prefix (first time only)"
    wineboot --init > /dev/null 2>&1 || true
    wineserver -w || true
  fi
}

# ---- release folders
# make_release FOLDER SPEC...: a release folder with one file per SPEC (folders made as needed):
#   PATH=TEXT    the text, byte for byte (no newline added)
#   PATH<FILE    a copy of FILE
#   PATH:BYTES   that many random bytes
# e.g. make_release "$rel" "Game.exe<$game" web/index.html=$'<!doctype html><title>TAVU</title>\n' data/one.bin:300000
make_release() {
  local dir=$1 spec path re='^([^=<:]+)([=<:])(.*)$'
  shift
  for spec in "$@"; do
    [[ $spec =~ $re ]] || { echo "make_release: cannot read '$spec'" >&2; return 1; }
    path=$dir/${BASH_REMATCH[1]}
    mkdir -p "$(dirname "$path")" || return 1
    case ${BASH_REMATCH[2]} in
      =) printf '%s' "${BASH_REMATCH[3]}" > "$path" ;;
      '<') cp "${BASH_REMATCH[3]}" "$path" ;;
      :) head -c "${BASH_REMATCH[3]}" /dev/urandom > "$path" ;;
    esac || return 1
  done
}

# serve_release FOLDER ROOT VERSION [CHUNKLIST]: the files of FOLDER as the game service's static layout
# under ROOT: ROOT/game/manifest.json (VERSION, the files sorted by the bytes of their paths) and one
# ROOT/game/blob/SHA256 per file; blobs already in ROOT stay, so a web server on ROOT can serve one
# release after another. With CHUNKLIST (the chunklist tool of the Linux build), each file large enough
# to be cut into chunks names its chunk list ("chunks"), served as a blob too, as a publisher makes it.
serve_release() {
  mkdir -p "$2/game/blob" || return 1
  python3 - "$@" <<'PY'
import hashlib, json, os, shutil, subprocess, sys
folder, root, version = sys.argv[1:4]
chunklist = sys.argv[4] if len(sys.argv) > 4 else ""
files = []
for parent, _, names in os.walk(folder):
    for name in names:
        full = os.path.join(parent, name)
        data = open(full, "rb").read()
        digest = hashlib.sha256(data).hexdigest()
        shutil.copyfile(full, os.path.join(root, "game", "blob", digest))
        entry = {"path": os.path.relpath(full, folder).replace(os.sep, "/"), "size": len(data), "sha256": digest}
        if chunklist:
            cut = subprocess.run([chunklist, full], stdout=subprocess.PIPE)
            if cut.returncode == 0:
                entry["chunks"] = hashlib.sha256(cut.stdout).hexdigest()
                with open(os.path.join(root, "game", "blob", entry["chunks"]), "wb") as out:
                    out.write(cut.stdout)
            elif cut.returncode != 3:  # 3: too small to be chunked
                sys.exit("chunklist failed on " + full)
        files.append(entry)
files.sort(key=lambda f: f["path"].encode())
manifest = {"version": version, "files": files, "total": sum(f["size"] for f in files)}
with open(os.path.join(root, "game", "manifest.json"), "w") as out:
    json.dump(manifest, out)
PY
}
