#!/usr/bin/env bash
# Benchmarks of the service against its anchors, all in one run on this
# machine, printed as one table (also written to build-bench/bench-table.md).
# Builds in Release, then measures inside a private network namespace on
# loopback; every load is bounded in time.
#
#   bench/run.sh                 # everything
#   BENCH_SECONDS=3 BENCH_ROUNDS=7 bench/run.sh
#
# BENCH_SECONDS is the length of one load run, BENCH_ROUNDS how many times the
# service and its anchors take turns (the median counts), so that a change of
# load on a shared machine hits all of them alike.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QORV_BENCH_BUILD:-$root/build-bench}"

if [ "${1:-}" != "--measure" ]; then
  "$root/scripts/install-deps.sh" --bench
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DQORV_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$build" -j 2 --target camera-service qorv-bench-conversions \
    qorv-bench-bare-http qorv-bench-http-load qorv-bench-udp-responder \
    qorv-bench-udp-roundtrip qorv-bench-shutdown qorv-copy-counter \
    qorv-bench-control-latency qorv-bench-genicam
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare -n -- "$0" --measure
  else
    exec unshare -rn -- "$0" --measure
  fi
fi

# From here on: inside the private network namespace.
ip link set lo up
seconds="${BENCH_SECONDS:-2}"
rounds="${BENCH_ROUNDS:-5}"
service="$build/camera-service"
bin="$build/bench"
frame_bytes=$((2048 * 2048 * 2))
work="$(mktemp -d)"
chmod 755 "$work"
results="$work/results.txt"
: >"$results"
pids=()

# SIGTERM: the anchors run as background jobs of this script, which ignore
# SIGINT, so a SIGINT would leave them running and the wait below hanging.
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

log() { echo "[bench] $*" >&2; }
# record KEY VALUE...: one measured figure for the table.
record() { echo "$*" >>"$results"; }

wait_for_port() {
  for _ in $(seq 1 600); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "port $1 did not open" >&2
  return 1
}

# start_service NAME CAMERAS [ENV...]: the service in the background.
start_service() {
  local name="$1" cameras="$2"
  shift 2
  env QORV_SIM_CAMERAS="$cameras" "$@" "$service" >"$work/$name.log" 2>&1 &
  service_pid=$!
  pids+=("$service_pid")
  wait_for_port 8080
}

stop_pid() {
  kill -INT "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Records a sequence of 10 full frames on the camera at 8080 and waits for it.
record_sequence() {
  curl -sf -X POST -d '' 'http://127.0.0.1:8080/v1/record?imgCount=10&recMode=%22sequence%22' >/dev/null
  for _ in $(seq 1 400); do
    if curl -sf 'http://127.0.0.1:8080/v1/getRecordedImageCount' | grep -q '"recorded":10'; then
      return 0
    fi
    sleep 0.05
  done
  echo "the sequence record did not finish" >&2
  return 1
}

# load PORT PATH CONNECTIONS: MiB/s and frames/s of one bounded run.
load() {
  local out
  out="$("$bin/qorv-bench-http-load" "$1" "$2" "$3" "$seconds" "$frame_bytes")" ||
    { echo "load on $1$2 failed: $out" >&2; return 1; }
  python3 - "$out" <<'EOF'
import sys
f = dict(kv.split("=") for kv in sys.argv[1].split())
s = float(f["seconds"])
print(f"{int(f['bytes']) / s / 2**20:.1f} {int(f['frames']) / s:.1f}")
EOF
}

# wrk_rate URL: requests/s of one keep-alive connection.
wrk_rate() {
  wrk -t1 -c1 -d"${seconds}s" "$1" | awk '/Requests\/sec/ {print $2}'
}

image_path='/v1/image?index=0&format=%22Mono16%22'

# --- 1 and 2: image transfer and small requests -----------------------------
log "image transfer and small requests (${rounds} rounds of ${seconds} s per figure)"
start_service images mono16
images_pid=$service_pid
record_sequence

"$bin/qorv-bench-bare-http" 8090 "$frame_bytes" &
pids+=($!)
head -c "$frame_bytes" /dev/urandom >"$work/frame.bin"
chmod 644 "$work/frame.bin"
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<EOF
# Debian's defaults for serving static files, without logs.
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 768; }
http {
  sendfile on;
  tcp_nopush on;
  types_hash_max_size 2048;
  default_type application/octet-stream;
  access_log off;
  server {
    listen 127.0.0.1:8091;
    root $work;
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
wait_for_port 8090
wait_for_port 8091

for round in $(seq 1 "$rounds"); do
  for clients in 1 8; do
    record "image.$clients.service $(load 8080 "$image_path" $clients)"
    record "image.$clients.bare $(load 8090 /frame $clients)"
    record "image.$clients.nginx $(load 8091 /frame.bin $clients)"
  done
  record "small.serial.service $(wrk_rate http://127.0.0.1:8080/v1/getSerial)"
  record "small.exposure.service $(wrk_rate http://127.0.0.1:8080/v1/getExposureTime)"
  record "small.bare $(wrk_rate http://127.0.0.1:8090/small)"
  log "round $round done"
done
stop_pid "$images_pid"

# --- 3: conversions ----------------------------------------------------------
log "conversions"
"$bin/qorv-bench-conversions" --benchmark_format=json --benchmark_repetitions="$rounds" \
  --benchmark_min_time=0.5 --benchmark_min_warmup_time=0.2 \
  --benchmark_enable_random_interleaving=true >"$work/conversions.json"
python3 - "$work/conversions.json" >>"$results" <<'EOF'
import json, statistics, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["run_name"], []).append(b["cpu_time"])
for name, times in runs.items():
    print(f"{name} {statistics.median(times):.3f}")
EOF

# --- 4: discovery --------------------------------------------------------------
log "discovery"
start_service discovery mono16,color
discovery_pid=$service_pid
"$bin/qorv-bench-udp-responder" 50001 &
responder_pid=$!
pids+=("$responder_pid")
for round in $(seq 1 "$rounds"); do
  record "discovery.service $("$bin/qorv-bench-udp-roundtrip" 50000 "$seconds" | sed 's/.*median_us=\([^ ]*\).*/\1/')"
  record "discovery.anchor $("$bin/qorv-bench-udp-roundtrip" 50001 "$seconds" | sed 's/.*median_us=\([^ ]*\).*/\1/')"
done
stop_pid "$discovery_pid"
kill "$responder_pid"

log "genicam"; out="$("$bin/qorv-bench-genicam" 10)"; record "$out"  # fails the run when it fails

# --- 5: shutdown ---------------------------------------------------------------
log "shutdown"
out="$("$bin/qorv-bench-shutdown" "$service" mono16,color,mono8,camram 5)"
record "shutdown.median $(sed 's/.*median_ms=\([^ ]*\).*/\1/' <<<"$out")"
record "shutdown.max $(sed 's/.*max_ms=\([^ ]*\).*/\1/' <<<"$out")"

# --- 6: memory and copies --------------------------------------------------------
log "memory and copies"
copy_log="$work/copies.txt"
start_service memory mono16 LD_PRELOAD="$build/bench/libqorv-copy-counter.so" \
  QORV_COPY_LOG="$copy_log"
memory_pid=$service_pid
record_sequence
rss_before=$(awk '/VmRSS/ {print $2}' "/proc/$memory_pid/status")
# Resets the peak, so that it covers the fetching alone.
echo 5 >"/proc/$memory_pid/clear_refs"
kill -USR1 "$memory_pid"
out="$("$bin/qorv-bench-http-load" 8080 "$image_path" 1 "$seconds" "$frame_bytes")"
kill -USR1 "$memory_pid"
peak=$(awk '/VmHWM/ {print $2}' "/proc/$memory_pid/status")
stop_pid "$memory_pid"
record "memory.before_kib $rss_before"
record "memory.peak_kib $peak"
python3 - "$copy_log" "$out" >>"$results" <<'EOF'
import sys
lines = [dict(kv.split("=") for kv in l.split()) for l in open(sys.argv[1]) if l.strip()]
load = dict(kv.split("=") for kv in sys.argv[2].split())
delivered = int(load["bytes"])
a, b = lines[-2], lines[-1]
print(f"memory.copied_per_byte {(int(b['copied']) - int(a['copied'])) / delivered:.3f}")
print(f"memory.zeroed_per_byte {(int(b['zeroed']) - int(a['zeroed'])) / delivered:.3f}")
print(f"memory.frames {load['frames']}")
EOF

# --- 7: control routes, idle and under abuse -----------------------------------
log "control latency"
start_service control mono16
control_pid=$service_pid
for state in idle abused; do
  out="$("$bin/qorv-bench-control-latency" 8080 400 "$state")" ||
    { echo "control latency ($state) failed: $out" >&2; exit 1; }
  record "control.$state $(sed 's/.*p50_us=\([^ ]*\) p99_us=\([^ ]*\).*/\1 \2/' <<<"$out")"
done
stop_pid "$control_pid"

# --- 8: the browser page's live view ---------------------------------------------
log "live view"
start_service liveview mono16
liveview_pid=$service_pid
out="$(node "$root/bench/live_view.mjs" 8080 $((seconds * rounds)))"
record "liveview.page_fps $(sed 's/.*page_fps=\([^ ]*\).*/\1/' <<<"$out")"
record "liveview.camera_fps $(sed 's/.*camera_fps=\([^ ]*\).*/\1/' <<<"$out")"
stop_pid "$liveview_pid"

# --- the table ------------------------------------------------------------------
python3 "$root/bench/table.py" "$results" | tee "$build/bench-table.md"
