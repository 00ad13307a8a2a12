#!/usr/bin/env bash
# The tree's format (.clang-format) and static analysis (.clang-tidy) of the
# service's own sources, as CI checks them. Needs a configured build directory
# for the compile commands (scripts/test.sh makes build-test).
#   scripts/lint.sh           check; any finding fails
#   FIX=1 scripts/lint.sh     rewrite the files' format in place, then check
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${BUILD_DIR:-build-test}"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ -n "${FIX:-}" ]; then
  clang-format -i "${files[@]}"
fi
clang-format --dry-run --Werror "${files[@]}"

# Tests, benchmarks and fuzz targets are left out: their findings are about
# test code, and each of them would cost the run several seconds.
source_dirs='base|camera|control|discovery|host|json|platform|server'
run-clang-tidy -quiet -p "$build_dir" -j "$(nproc)" "^$PWD/($source_dirs)/.*\\.cpp\$" \
  >"$build_dir/clang-tidy.log" 2>&1 || {
  grep -E -A6 'warning:|error:' "$build_dir/clang-tidy.log" >&2 || cat "$build_dir/clang-tidy.log" >&2
  echo "clang-tidy found faults (whole log: $build_dir/clang-tidy.log)" >&2
  exit 1
}
echo "Format and clang-tidy: clean"
