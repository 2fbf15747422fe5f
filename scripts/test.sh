#!/usr/bin/env bash
# Runs every test of vantle, each stage even when an earlier one failed:
#   dependencies           scripts/deps.sh --dev
#   format check           scripts/check-format.sh: every tracked C/C++ file
#                          follows .clang-format
#   layer check            scripts/check-layers.sh: every include follows
#                          ARCHITECTURE.md's arrows
#   ASan+UBSan build       build-asan (Debug, AddressSanitizer and UBSan)
#   unit tests             every unit test under the sanitizers
#   e2e tests              every binary-level test under the sanitizers
#   ThreadSanitizer build  build-tsan, built at a lower priority while the
#                          tests above run (they mostly wait for daemons)
#   ThreadSanitizer tests  the tests that run threads
#   fuzzing                every fuzz target for FUZZ_SECONDS
#   GraphQL schema check   scripts/check-schema.sh, where it exists
#   clang-tidy             scripts/check-tidy.sh over src/ with build-asan's
#                          compile commands, at a lower priority in the
#                          background from the end of the ASan build on
# Each test case is a ctest entry of its own: a line shows as each ends, and
# a failure shows its output at once. At the end a table gives each stage's
# result and time; the status is 1 when any stage failed, and the last line
# names them. CI runs exactly this (from .ci/run) on a clean clone.
#   FUZZ_SECONDS  seconds per fuzz target (default 30; 0 skips fuzzing)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

jobs=$(nproc 2>/dev/null || echo 2)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
fuzz_seconds=${FUZZ_SECONDS:-30}

stages=()
results=()
seconds=()
failed=()

heading() { printf '\n== %s (%s)\n' "$1" "$(date +%T)"; }

# record NAME RESULT SECONDS
record() {
  stages+=("$1")
  results+=("$2")
  seconds+=("$3")
  case $2 in
    failed*) failed+=("$1") ;;
  esac
}

# stage NAME COMMAND...: runs the command, its output shown as it comes.
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  heading "$name"
  "$@" || status=$?
  if ((status == 0)); then
    record "$name" passed $((SECONDS - start))
  else
    record "$name" "failed (status $status)" $((SECONDS - start))
  fi
  return "$status"
}

skip() { # NAME REASON
  heading "$1: skipped, $2"
  record "$1" "skipped: $2" 0
}

asan_build() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTLE_ASAN=ON -DVANTLE_WERROR="$werror" \
    -DVANTLE_BENCH=OFF >/dev/null && ninja -C build-asan
}

# -O1 with line tables only: TSan needs optimisation to run at speed, not
# full debug information, and the build is a large share of CI's time.
tsan_build() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DVANTLE_TSAN=ON -DVANTLE_WERROR="$werror" -DVANTLE_BENCH=OFF >/dev/null &&
    nice -n 10 ninja -C build-tsan vantle_threads
}

# ctest DIR LABEL: one line per test as it ends, the output of a failure at
# once, the names of the failed tests at the end.
run_ctest() {
  ctest --test-dir "$1" -L "$2" --output-on-failure --no-tests=error -j "$jobs"
}

sanitized_tests() {
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} run_ctest build-asan "$1"
}

stage "dependencies" bash scripts/deps.sh --dev
stage "format check" bash scripts/check-format.sh
stage "layer check" bash scripts/check-layers.sh

asan_built=0
stage "ASan+UBSan build" asan_build && asan_built=1

# The ThreadSanitizer build runs in the background meanwhile; its output is
# kept for the report, and it notes how long it took.
tsan_log=$(mktemp)
tsan_time=$(mktemp)
(
  started=$SECONDS
  status=0
  tsan_build || status=$?
  echo $((SECONDS - started)) >"$tsan_time"
  exit "$status"
) >"$tsan_log" 2>&1 &
tsan_pid=$!

# clang-tidy also runs in the background, from here to the end: it needs only
# build-asan's compile commands, and takes several minutes of CPU.
tidy_log=$(mktemp)
tidy_time=$(mktemp)
(
  started=$SECONDS
  status=0
  TIDY_JOBS=$jobs nice -n 10 bash scripts/check-tidy.sh build-asan || status=$?
  echo $((SECONDS - started)) >"$tidy_time"
  exit "$status"
) >"$tidy_log" 2>&1 &
tidy_pid=$!
trap 'kill "$tsan_pid" "$tidy_pid" 2>/dev/null; rm -f "$tsan_log" "$tsan_time" "$tidy_log" "$tidy_time"' EXIT
printf '\n(the ThreadSanitizer build runs meanwhile in build-tsan, and clang-tidy over src/)\n'

if ((asan_built)); then
  stage "unit tests" sanitized_tests unit
  stage "e2e tests" sanitized_tests e2e
else
  skip "unit tests" "the build failed"
  skip "e2e tests" "the build failed"
fi

# The official MCP clients (npm, pinned) drive `vantle mcp` of the
# sanitized build; the script skips, loudly, only when npm's registry cannot
# be reached.
if ((asan_built)); then
  stage "MCP clients" env ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} MCP_CHECK_SECONDS=300 \
    timeout 420 sh test/mcp/run-sdk.sh build-asan
else
  skip "MCP clients" "the build failed"
fi

heading "ThreadSanitizer build"
tsan_status=0
wait "$tsan_pid" || tsan_status=$?
tsan_seconds=$(cat "$tsan_time" 2>/dev/null)
tsan_seconds=${tsan_seconds:-0}
if ((tsan_status == 0)); then
  echo "built in build-tsan"
  record "ThreadSanitizer build" passed "$tsan_seconds"
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/test/tsan.supp} \
    stage "ThreadSanitizer tests" run_ctest build-tsan threads
else
  tail -n 60 "$tsan_log"
  record "ThreadSanitizer build" "failed (status $tsan_status)" "$tsan_seconds"
  skip "ThreadSanitizer tests" "the build failed"
fi

if [ "$fuzz_seconds" = "0" ]; then
  skip "fuzzing" "FUZZ_SECONDS=0"
else
  stage "fuzzing" bash fuzz/run.sh "$fuzz_seconds"
fi

if [ -f scripts/check-schema.sh ]; then
  stage "GraphQL schema check" bash scripts/check-schema.sh build-asan
else
  skip "GraphQL schema check" "scripts/check-schema.sh does not exist"
fi

heading "clang-tidy"
tidy_status=0
wait "$tidy_pid" || tidy_status=$?
tidy_seconds=$(cat "$tidy_time" 2>/dev/null)
tidy_seconds=${tidy_seconds:-0}
cat "$tidy_log"
if ((tidy_status == 0)); then
  record "clang-tidy" passed "$tidy_seconds"
else
  record "clang-tidy" "failed (status $tidy_status)" "$tidy_seconds"
fi

printf '\n%-24s %-50s %7s\n' stage result time
for i in "${!stages[@]}"; do
  printf '%-24s %-50s %4d:%02d\n' "${stages[$i]}" "${results[$i]}" $((seconds[i] / 60)) $((seconds[i] % 60))
done
printf '%-24s %-50s %4d:%02d\n' total "" $((SECONDS / 60)) $((SECONDS % 60))
if ((${#failed[@]})); then
  joined=$(printf ', %s' "${failed[@]}")
  echo "FAILED: ${joined:2}"
  exit 1
fi
echo "all stages passed"
