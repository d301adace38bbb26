# Shared by the benchmark scripts that drive the test launcher (bench/engine.sh, bench/chunks_update.sh);
# sourced after e2e/lib.sh, with $launcher (the test launcher) and $port (the service's port) set.

# start_launcher DATA [TRANSFERS]: a headless launcher on data folder DATA against the service on $port;
# prints its address. Launchers are started inside $( ): their pids go to DATA.pid.
start_launcher() {
  env ${2:+VLX_TEST_TRANSFERS=$2} VLX_NO_BROWSER=1 VLX_DATA_DIR=$1 "$launcher" "http://127.0.0.1:$port" \
    > "$1.out" 2>&1 < /dev/null &
  echo $! > "$1.pid"
  for _ in $(seq 100); do grep -q "launcher on" "$1.out" 2>/dev/null && break; sleep 0.1; done
  sed -n 's/^launcher on //p' "$1.out"
}
stop_launcher() { kill "$(cat "$1.pid")" 2>/dev/null || true; rm -f "$1.pid"; }
api() { curl -s -X POST -H 'Content-Type: application/json' -d '{}' "$1$2"; }
state_of() { api "$1" api/state | python3 -c 'import json,sys; p=json.load(sys.stdin)["progress"]; print(p["state"], p["needFiles"], p["error"])'; }
run_task() {  # address, route: starts the task, waits for its end; prints seconds
  # One Python process times the task from its POST and polls the state every 10 ms on one kept-alive
  # connection: a new process per poll would take CPU from the launcher under test.
  python3 - "$1" "$2" <<'PY2'
import http.client, json, sys, time, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
conn = http.client.HTTPConnection(u.hostname, u.port)
def call(method, route):
    conn.request(method, "/" + route, body=b"{}" if method == "POST" else None,
                 headers={"Content-Type": "application/json", "Host": u.netloc})
    return json.loads(conn.getresponse().read())
t0 = time.perf_counter()
call("POST", sys.argv[2])
while True:
    p = call("GET", "api/state")["progress"]
    if p["state"] not in ("downloading", "verifying"):
        break
    time.sleep(0.01)
t1 = time.perf_counter()
if p["state"] != "done":
    sys.exit(f"task failed: {p['state']} {p.get('error')}")
print(t1 - t0)
PY2
}
# hwm DATA: the peak resident memory (KiB) of the launcher on data folder DATA so far.
hwm() { awk '/VmHWM/ {print $2}' "/proc/$(cat "$1.pid")/status"; }
