#!/usr/bin/env bash
# Builds vantle with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test. CI runs exactly this (from .ci/run) on a clean clone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

build=build-asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTLE_ASAN=ON -DVANTLE_WERROR="$werror" \
  -DVANTLE_BENCH=OFF >/dev/null
ninja -C "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs"
echo "all tests passed"
