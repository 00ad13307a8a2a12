#!/usr/bin/env bash
# Installs dependencies, builds and runs every test with ctest.
#   SANITIZE=address,undefined scripts/test.sh   runs the suite under ASan+UBSan
#   SANITIZE=thread scripts/test.sh              runs it under ThreadSanitizer
#   TEST_FILTER=regex                            runs only the matching tests
#   TEST_TARGETS="a_test b_test"                 builds and runs only these test
#                                                programs (and builds the service)
#   WERROR=ON                                    compiler warnings fail the build
# Under a sanitizer any report fails the run: the sanitizers halt the program
# that they report on (a service binary's report also fails the test that ran
# it, tests/support/service_process.cpp), and the log of every test's output is
# searched for reports as well.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

sanitize="${SANITIZE:-}"
build_dir="build-test${sanitize:+-${sanitize//,/-}}"
# Line tables only: backtraces name file and line, and the build takes a
# quarter less time than with full debug information.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE="$sanitize" \
  -DQORV_WERROR="${WERROR:-OFF}" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
if [ -n "${TEST_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$build_dir" --target camera-service $TEST_TARGETS
else
  cmake --build "$build_dir"
fi

if [ -n "$sanitize" ]; then
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:print_stacktrace=1:${ASAN_OPTIONS:-}"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp:${TSAN_OPTIONS:-}"
fi

ctest_args=(--test-dir "$build_dir" --output-on-failure -j "$(nproc)")
[ -n "${TEST_FILTER:-}" ] && ctest_args+=(-R "$TEST_FILTER")
if [ -n "${TEST_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  programs="$(printf '%s|' $TEST_TARGETS)"
  ctest_args+=(-L "^(${programs%|})\$")
fi
status=0
ctest "${ctest_args[@]}" || status=$?

log="$build_dir/Testing/Temporary/LastTest.log"
markers='ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|runtime error:'
if [ -n "$sanitize" ] && grep -Eq "$markers" "$log"; then
  echo "Sanitizer reports ($sanitize) in $log:" >&2
  grep -E -B2 -A30 "$markers" "$log" >&2
  status=1
fi
exit "$status"
