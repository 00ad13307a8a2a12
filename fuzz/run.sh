#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (ASan+UBSan, the whole
# project instrumented) into build-fuzz/ and runs each one for a bounded time in
# a private network namespace, then prints executions, corpus size and crashes
# per target. Not part of CI's default path.
#
#   fuzz/run.sh                      # every target, 120 s each
#   FUZZ_SECONDS=600 fuzz/run.sh discovery_fuzz
#
# Corpora grow in build-fuzz/corpus/<target>/ (seeded from fuzz/seeds/<target>/)
# and are kept between runs; a crashing input is written to
# build-fuzz/artifacts/<target>/ and makes the script fail. Keep such an input
# in fuzz/seeds/<target>/ (ctest replays those) and as a test in tests/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QORV_FUZZ_BUILD:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-120}"

if [ "${1:-}" != "--run" ]; then
  "$root/scripts/install-deps.sh" --fuzz
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DSANITIZE=address,undefined,fuzzer-no-link -DQORV_BUILD_FUZZERS=ON -DBUILD_TESTING=OFF \
    >/dev/null
  targets=("$@")
  if [ ${#targets[@]} -eq 0 ]; then
    for source in "$root"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
  fi
  cmake --build "$build" -j 2 --target "${targets[@]}"
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare -n -- "$0" --run "${targets[@]}"
  else
    exec unshare -rn -- "$0" --run "${targets[@]}"
  fi
fi

# From here on: inside the private network namespace.
shift
ip link set lo up
summary="$build/fuzz-summary.txt"
printf '%-22s %12s %8s %8s\n' target executions corpus crashes >"$summary"
failed=0
for target in "$@"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  # Uploaded files and recordings land here, not in the source tree.
  work="$build/work/$target"
  mkdir -p "$corpus" "$artifacts" "$work"
  log="$build/$target.log"
  echo "[fuzz] $target for ${seconds}s" >&2
  status=0
  (cd "$work" && TMPDIR="$work" "$build/fuzz/$target" -max_total_time="$seconds" \
    -print_final_stats=1 -close_fd_mask=1 -dict="$root/fuzz/json.dict" \
    -artifact_prefix="$artifacts/" "$corpus" "$root/fuzz/seeds/$target") >"$log" 2>&1 ||
    status=$?
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  crashes="$(find "$artifacts" -type f | wc -l)"
  printf '%-22s %12s %8s %8s\n' "$target" "${executions:-?}" \
    "$(find "$corpus" -type f | wc -l)" "$crashes" >>"$summary"
  if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    failed=1
    echo "[fuzz] $target failed (status $status); see $log" >&2
  fi
done
cat "$summary"
exit "$failed"
