#!/usr/bin/env bash
# Runs every test of vantle: all tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded tests again under ThreadSanitizer,
# and every fuzz target for a bounded time. CI runs exactly this (from
# .ci/run) on a clean clone.
#   FUZZ_SECONDS  seconds per fuzz target (default 30; 0 skips fuzzing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
stage() { printf '\n== %s (%s)\n' "$*" "$(date +%T)"; }

stage "AddressSanitizer + UndefinedBehaviorSanitizer: every test"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTLE_ASAN=ON -DVANTLE_WERROR="$werror" \
  -DVANTLE_BENCH=OFF >/dev/null
ninja -C build-asan
# The binary-level tests spend most of their time waiting for daemons, so the
# ThreadSanitizer build runs meanwhile, at a lower priority.
asan_log=$(mktemp)
trap 'rm -f "$asan_log"' EXIT
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" >"$asan_log" 2>&1 &
asan_tests=$!

stage "ThreadSanitizer build (while the tests above run)"
# -O1 with line tables only: TSan needs optimisation to run at speed, not
# full debug information, and the build is a large share of CI's time.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DVANTLE_TSAN=ON -DVANTLE_WERROR="$werror" -DVANTLE_BENCH=OFF >/dev/null
tsan_built=0
nice -n 10 ninja -C build-tsan vantle_threads || tsan_built=$?

asan_status=0
wait "$asan_tests" || asan_status=$?
stage "AddressSanitizer + UndefinedBehaviorSanitizer: results"
cat "$asan_log"
if [ "$asan_status" != 0 ] || [ "$tsan_built" != 0 ]; then
  echo "tests failed (AddressSanitizer tests: $asan_status, ThreadSanitizer build: $tsan_built)" >&2
  exit 1
fi

stage "ThreadSanitizer: batch workers, REST jobs, the HTTP pool"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  build-tsan/test/vantle_threads --gtest_brief=1

if [ "${FUZZ_SECONDS:-30}" != "0" ] && [ -f fuzz/run.sh ]; then
  stage "libFuzzer: every reader of outside input, ${FUZZ_SECONDS:-30} s each"
  bash fuzz/run.sh "${FUZZ_SECONDS:-30}"
fi
stage "all tests passed"
