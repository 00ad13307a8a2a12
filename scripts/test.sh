#!/usr/bin/env bash
# Installs dependencies, builds and runs every test with ctest.
#   SANITIZE=address,undefined scripts/test.sh   runs the suite under ASan+UBSan
#   SANITIZE=thread scripts/test.sh              runs it under ThreadSanitizer
#   TEST_FILTER=regex                            runs only the matching tests
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

sanitize="${SANITIZE:-}"
build_dir="build-test${sanitize:+-${sanitize//,/-}}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE="$sanitize" >/dev/null
cmake --build "$build_dir"

ctest_args=(--test-dir "$build_dir" --output-on-failure -j "$(nproc)")
[ -n "${TEST_FILTER:-}" ] && ctest_args+=(-R "$TEST_FILTER")
ctest "${ctest_args[@]}"
