#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz and runs each for SECONDS
# (default 60), as many at a time as there are cores, each on a fresh copy of
# its seed corpus. Prints one line per target and fails on any crash, leak,
# timeout or sanitizer report.
#   usage: fuzz/run.sh [SECONDS]
#   FUZZ_JOBS     targets run at once and build jobs (default: nproc)
#   FUZZ_TARGETS  space-separated names to run (default: every fuzz/*.cc)
#   FUZZ_KEEP     set to keep the logs, corpora and artifacts directory
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-60}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
build=build-fuzz

# A cheap build: -O1 and line tables only (enough for symbolized stacks),
# assertions left on, no tests or benchmarks.
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" \
  -DVANTLE_FUZZ=ON -DVANTLE_TESTS=OFF -DVANTLE_BENCH=OFF -DVANTLE_WERROR="$werror" >/dev/null
ninja -C "$build" -j "$jobs" fuzz

if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for source in fuzz/*.cc; do
    targets+=("$(basename "$source" .cc)")
  done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vantle-fuzz-run.XXXXXX")
if [ -z "${FUZZ_KEEP:-}" ]; then
  trap 'rm -rf "$work"' EXIT
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs one target; its log, corpus and artifacts stay under $work/<name>.
run_one() {
  local name=$1 dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  if [ -d "fuzz/corpus/$name" ]; then
    cp -R "fuzz/corpus/$name/." "$dir/corpus/"
  fi
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -detect_leaks=1 -artifact_prefix="$dir/artifacts/")
  case "$name" in
  config | refs | time) ;;
  *) options+=(-dict=fuzz/json.dict) ;;
  esac
  local status=0
  TMPDIR="$dir" "$build/fuzz/fuzz_$name" "${options[@]}" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  echo "$status" >"$dir/status"
}

running=0
for name in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$name" &
  running=$((running + 1))
done
wait

failed=0
printf '%-16s %12s %8s %8s  %s\n' target executions cov ft result
for name in "${targets[@]}"; do
  dir="$work/$name"
  status=$(cat "$dir/status" 2>/dev/null || echo missing)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$dir/log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  result=ok
  if [ "$status" != 0 ]; then
    result="FAILED (exit $status)"
  elif grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: ' "$dir/log"; then
    result="FAILED (sanitizer report)"
  fi
  printf '%-16s %12s %8s %8s  %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
  if [ "$result" != ok ]; then
    failed=1
    FUZZ_KEEP=1
    trap - EXIT
    {
      echo "---- $name: last lines of $dir/log"
      tail -n 40 "$dir/log"
      echo "---- $name: artifacts in $dir/artifacts:"
      ls -1 "$dir/artifacts"
    } >&2
  fi
done
exit "$failed"
