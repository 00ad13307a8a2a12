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
# service and its anchors take turns (the median counts; the order alternates
# from round to round), so that a change of load on a shared machine hits all
# of them alike. Any failed or stalled run fails the whole benchmark.
#
# A further row plugs in as one line in the "further rows" block at the end:
#   measure KEY COMMAND...
# runs COMMAND (inside the network namespace, with $service, $bin and $work
# at hand), fails the benchmark when it fails, and records its standard output
# (numbers) under KEY; one line in bench/table.py's EXTRA_ROWS makes the row.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QORV_BENCH_BUILD:-$root/build-bench}"

if [ "${1:-}" != "--measure" ]; then
  "$root/scripts/install-deps.sh" --bench
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DQORV_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$build" -j 2 --target camera-service qorv-bench-conversions \
    qorv-bench-bare-http qorv-bench-http-load qorv-bench-http-latency qorv-bench-udp-responder \
    qorv-bench-udp-roundtrip qorv-bench-shutdown qorv-copy-counter \
    qorv-bench-control-latency qorv-bench-genicam qorv-bench-file-writer qorv-bench-stream-client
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
# measure KEY COMMAND...: records COMMAND's output under KEY; a failure (or an
# empty output) ends the benchmark, so that no row is judged on missing runs.
measure() {
  local key="$1" out
  shift
  out="$("$@")" || { echo "[bench] failed: $key: $*" >&2; exit 1; }
  [ -n "$out" ] || { echo "[bench] no figure: $key: $*" >&2; exit 1; }
  record "$key $out"
}

# cpu_ms PID...: CPU time (user + system) the processes have used, in ms.
cpu_ms() {
  local ticks=0 pid stat
  for pid in "$@"; do
    stat="$(<"/proc/$pid/stat")"
    # utime and stime: fields 14 and 15, the 12th and 13th after the name.
    read -ra fields <<<"${stat##*) }"
    ticks=$((ticks + fields[11] + fields[12]))
  done
  echo $((ticks * 1000 / $(getconf CLK_TCK)))
}

# in_turn ROUND COMMAND...: runs the commands (each one string) in order in odd
# rounds and in reverse order in even ones.
in_turn() {
  local round="$1" i
  shift
  local commands=("$@")
  if ((round % 2)); then
    for ((i = 0; i < ${#commands[@]}; i++)); do eval "${commands[i]}"; done
  else
    for ((i = ${#commands[@]} - 1; i >= 0; i--)); do eval "${commands[i]}"; done
  fi
}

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

# load PORT PATH CONNECTIONS PID...: MiB/s, frames/s and the server's CPU ms
# per frame (of the processes PID...) in one bounded run; fails when a request
# failed or no frame came.
load() {
  local port="$1" path="$2" connections="$3" out before after
  shift 3
  before=$(cpu_ms "$@")
  out="$("$bin/qorv-bench-http-load" "$port" "$path" "$connections" "$seconds" "$frame_bytes")" ||
    { echo "load on $port$path failed: $out" >&2; return 1; }
  after=$(cpu_ms "$@")
  python3 - "$out" "$((after - before))" <<'EOF'
import sys
f = dict(kv.split("=") for kv in sys.argv[1].split())
s, frames = float(f["seconds"]), int(f["frames"])
if frames == 0:
    sys.exit(f"no frame in {sys.argv[1]}")
print(f"{int(f['bytes']) / s / 2**20:.1f} {frames / s:.1f} {int(sys.argv[2]) / frames:.3f}")
EOF
}

# fetch_ms PORT PATH: mean ms per request of one keep-alive connection that
# fetches a frame-sized body again and again in one bounded run, read as fast
# as the load client reads (cpp-httplib's client takes tens of ms to read
# 8 MiB itself); fails when a request failed or no frame came.
fetch_ms() {
  local out
  out="$("$bin/qorv-bench-http-load" "$1" "$2" 1 "$seconds" "$frame_bytes")" ||
    { echo "fetches of $1$2 failed: $out" >&2; return 1; }
  python3 - "$out" <<'EOF'
import sys
f = dict(kv.split("=") for kv in sys.argv[1].split())
if int(f["frames"]) == 0:
    sys.exit(f"no frame in {sys.argv[1]}")
print(f"{float(f['seconds']) * 1000 / int(f['frames']):.3f}")
EOF
}

# latency PORT PATH COUNT: median and 99th percentile ms of COUNT requests in turn.
latency() {
  local out
  out="$("$bin/qorv-bench-http-latency" "$1" "$2" "$3")" || return 1
  sed 's/.*p50_ms=\([^ ]*\) p99_ms=\([^ ]*\).*/\1 \2/' <<<"$out"
}

# wrk_rate URL [WRK ARGUMENTS...]: requests/s of one keep-alive connection;
# fails on errors.
wrk_rate() {
  local out url="$1"
  shift
  out="$(wrk -t1 -c1 -d"${seconds}s" "$@" "$url")" || return 1
  if grep -q "Non-2xx\|Socket errors" <<<"$out"; then
    echo "wrk on $1: $out" >&2
    return 1
  fi
  awk '/Requests\/sec/ {print $2}' <<<"$out"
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
bare_pid=${pids[-1]}
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
pids+=("$nginx_pid")
wait_for_port 8090
wait_for_port 8091
# nginx serves from its worker processes: their CPU counts, the master's too.
nginx_pids="$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"
batch_path='/v1/images?start_index=0&format=%22Mono16%22'
average_path='/v1/imageAverage?format=%22Mono16%22'

for round in $(seq 1 "$rounds"); do
  for clients in 1 8; do
    in_turn "$round" \
      "measure image.$clients.service load 8080 '$image_path' $clients $images_pid" \
      "measure image.$clients.bare load 8090 /frame $clients $bare_pid" \
      "measure image.$clients.nginx load 8091 /frame.bin $clients $nginx_pids"
  done
  in_turn "$round" \
    "measure small.serial.service wrk_rate http://127.0.0.1:8080/v1/getSerial" \
    "measure small.exposure.service wrk_rate http://127.0.0.1:8080/v1/getExposureTime" \
    "measure small.bare wrk_rate http://127.0.0.1:8090/small"
  # A small request's latency while eight clients pull full frames.
  "$bin/qorv-bench-http-load" 8080 "$image_path" 8 "$seconds" "$frame_bytes" >/dev/null &
  puller=$!
  measure small.under_load latency 8080 /v1/getSerial 300
  wait "$puller" || { echo "[bench] the image load beside the small requests failed" >&2; exit 1; }
  # The batch (no body) and the average (one frame's body, as a single fetch
  # has) of the 10 recorded frames, beside copying those frames once.
  in_turn "$round" \
    "measure batch.images latency 8080 '$batch_path' 5" \
    "measure batch.average fetch_ms 8080 '$average_path'" \
    "measure batch.single fetch_ms 8080 '$image_path'" \
    "measure batch.copy /usr/bin/python3 '$root/bench/copy_time.py' $frame_bytes 10"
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

# --- 9 and 10: records into memory, converted fetches ----------------------------
log "records into memory and converted fetches"
models=(mono16 color mono8 camram)
start_service paths "$(IFS=,; echo "${models[*]}")"
paths_pid=$service_pid
for port in 8081 8082 8083; do wait_for_port $port; done
# port_of MODEL: the port of the camera whose name is sim-MODEL (the ports
# follow the order in which the cameras open, not the list's).
port_of() {
  local port
  for port in 8080 8081 8082 8083; do
    if curl -sf "http://127.0.0.1:$port/v1/getName" | grep -q "\"sim-$1\""; then
      echo "$port"
      return 0
    fi
  done
  echo "no camera sim-$1" >&2
  return 1
}
for model in "${models[@]}"; do
  port=$(port_of "$model")
  for round in $(seq 1 "$rounds"); do
    measure "record.$model" /usr/bin/python3 "$root/bench/record_rate.py" "$port" 40
  done
done
# The same memory record while /metrics is scraped 10 times a second.
port=$(port_of mono16)
for round in $(seq 1 "$rounds"); do
  measure record.scraped.mono16 env QORV_BENCH_SCRAPE_HZ=10 \
    /usr/bin/python3 "$root/bench/record_rate.py" "$port" 40
done
# The last record of each camera holds the frames fetched here: Mono8 from
# mono16 (2048 x 2048) and BGR8 from color (1920 x 1200), each beside a Mono16
# fetch of the same frame.
fetch() { echo "/v1/image?index=0&format=%22$1%22"; }
for round in $(seq 1 "$rounds"); do
  for pair in "$(port_of mono16) mono8 Mono8 $frame_bytes" \
    "$(port_of color) bgr8 BGR8 $((1920 * 1200 * 2))"; do
    read -r port key format bytes <<<"$pair"
    in_turn "$round" \
      "frame_bytes=$bytes measure convert.$key.converted fetch_ms $port '$(fetch "$format")'" \
      "frame_bytes=$bytes measure convert.$key.raw fetch_ms $port '$(fetch Mono16)'" \
      "frame_bytes=$bytes measure convert.$key.converted8 load $port '$(fetch "$format")' 8 $paths_pid" \
      "frame_bytes=$bytes measure convert.$key.raw8 load $port '$(fetch Mono16)' 8 $paths_pid"
  done
done
# Each file mode on mono16 at its fastest settings beside the sensor's rate
# and dd writing the same bytes into the page cache, and the file store of
# that mode alone beside write(2) (row 14). After the fetches above: these
# records replace the frames they fetch, and their files are removed.
file_modes=(tif multitif qorvraw b16 dicom multidicom hdf5 hdf5-lz4 hdf5-bslz4 hdf5-zstd)
port=$(port_of mono16)
for round in $(seq 1 "$rounds"); do
  for mode in "${file_modes[@]}"; do
    measure "file.$mode" /usr/bin/python3 "$root/bench/record_rate.py" "$port" 40 "$mode" \
      "$work/files"
    measure "writer.$mode" "$bin/qorv-bench-file-writer" "$work/files" "$mode" 40
  done
done
# Bytes per frame of each HDF5 compression beside lz4 -1, zstd -1 and h5py's
# Blosc bit-shuffle + LZ4 on the same frames: at the fastest settings (short
# exposure) and at 100 ms, where shot noise fills the low bits.
for exposure in fast 0.1; do
  if [ "$exposure" != fast ]; then
    curl -sf -X PUT -d "{\"exposure_s\":$exposure}" "http://127.0.0.1:$port/v1/setExposureTime" >/dev/null
  fi
  measure "sizes.$exposure" /usr/bin/python3 "$root/bench/hdf5_sizes.py" "$port" 10 "$work/sizes"
done
stop_pid "$paths_pid"

# --- further rows (one `measure KEY COMMAND...` line each; see the top) ----------

# --- 2 with an access token: the token check on small requests -------------------
log "small requests with a token"
printf 'bench-token-%s\n' "$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')" >"$work/token"
chmod 600 "$work/token"
start_service token mono16 QORV_TOKEN_FILE="$work/token"
token_pid=$service_pid
token_header="Authorization: Bearer $(head -n1 "$work/token")"
# small_token_pair: the service's requests/s with the token beside the bare
# route's, measured in turn.
small_token_pair() {
  local with_token bare
  with_token="$(wrk_rate http://127.0.0.1:8080/v1/getSerial -H "$token_header")" || return 1
  bare="$(wrk_rate http://127.0.0.1:8090/small)" || return 1
  echo "$with_token $bare"
}
for round in $(seq 1 "$rounds"); do
  measure small.token small_token_pair
done
stop_pid "$token_pid"

# --- 11: control routes, idle and under abuse -----------------------------------
log "control latency"
start_service control mono16
control_pid=$service_pid
for state in idle abused; do
  out="$("$bin/qorv-bench-control-latency" 8080 400 "$state")" ||
    { echo "control latency ($state) failed: $out" >&2; exit 1; }
  record "control.$state $(sed 's/.*p50_us=\([^ ]*\) p99_us=\([^ ]*\).*/\1 \2/' <<<"$out")"
done
stop_pid "$control_pid"

# --- 12: the browser page's live view ---------------------------------------------
log "live view"
start_service liveview mono16
liveview_pid=$service_pid
out="$(node "$root/bench/live_view.mjs" 8080 $((seconds * rounds)))"
record "liveview.page_fps $(sed 's/.*page_fps=\([^ ]*\).*/\1/' <<<"$out")"
record "liveview.camera_fps $(sed 's/.*camera_fps=\([^ ]*\).*/\1/' <<<"$out")"
stop_pid "$liveview_pid"

# --- 15, 16: the raw frame stream ----------------------------------------------------
# One subscriber reading every message: the share of the recorded images it
# gets (codec none, lz4), and the stream's compressed bytes per frame beside
# the lz4 and zstd tools on the samples of one of its frames (a smaller
# anchor wins: the rows hold the tool's bytes over the stream's).
log "frame stream"
start_service stream mono16
stream_pid=$service_pid
out="$(/usr/bin/python3 "$root/bench/stream_bench.py" 8080 $((seconds * rounds)) \
  "$bin/qorv-bench-stream-client")" ||
  { echo "frame stream failed: $out" >&2; exit 1; }
# The value of one key=value word (a key may end another key: lz4_bytes, bslz4_bytes).
figure() { tr ' ' '\n' <<<"$out" | sed -n "s/^$1=//p"; }
record "stream.none $(figure none)"
record "stream.lz4 $(figure lz4)"
record "stream.lz4_bytes $(figure lz4_tool_bytes) $(figure lz4_bytes)"
record "stream.zstd_bytes $(figure zstd_tool_bytes) $(figure zstd_bytes)"
stop_pid "$stream_pid"

# --- the table ------------------------------------------------------------------
cp "$results" "$build/bench-results.txt"  # every round's figures, for a second look
python3 "$root/bench/table.py" "$results" | tee "$build/bench-table.md"
