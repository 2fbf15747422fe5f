#!/usr/bin/env bash
# CPU time (user + system) of one `vantle wait` that waits 60 seconds on a PR
# whose record never meets the condition, while a healthy-looking
# daemon.json names a live process: with --poll 1 (a read every second, what
# every wait did before it woke on change) and with the defaults. Goal: the
# default at most half the first. Then the time from a record renamed into
# place to the waiter's exit, over TRIALS waits (default 20); goal: median
# under 50 ms.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-release}
seconds=${SECONDS_WAITED:-60}
# The release folder is shared with install.sh, which leaves the benchmark
# helpers off: turn them on here.
#   usage: bench/wait/run.sh [VANTLE RUSAGE]   (built binaries; without them
#          the script builds them in the release folder)
if [ $# -eq 2 ]; then
  vantle=$1
  rusage=$2
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_TESTS=OFF -DVANTLE_BENCH=ON >/dev/null
  ninja -C "$build" vantle rusage >/dev/null
  vantle=$build/vantle
  rusage=$build/bench/rusage
fi

tmp=$(mktemp -d)
sleep $((2 * seconds + 300)) &
daemon_pid=$!
trap 'kill "$daemon_pid" 2>/dev/null || true; rm -rf "$tmp"' EXIT
export VANTLE_HOME=$tmp/state VANTLE_CONFIG=$tmp/config.toml HOME=$tmp
mkdir -p "$VANTLE_HOME/prs"

# A daemon that polled just now, and a record fetched a little in the future
# (so it is accepted) whose checks stay pending.
now=$(date +%s)
printf '{\n  "interval": 60,\n  "last_poll_done": %d,\n  "last_poll_ok": %d,\n  "pid": %d\n}' \
  "$now" "$now" "$daemon_pid" >"$VANTLE_HOME/daemon.json"
printf '{
  "ref": "o/r#1",
  "fetched_at": %d,
  "summary": {
    "state": "OPEN", "draft": false, "checks": "PENDING", "review": "REVIEW_REQUIRED",
    "approved_head": false, "mergeable": "MERGEABLE", "merge_state": "BLOCKED",
    "head": "3f2a9c1b0d", "base": "main", "reviews": ["amy:COMMENTED@2024-01-01T00:00:00Z"],
    "title": "A change that never goes green", "url": "https://github.com/o/r/pull/1"
  },
  "failing": []
}' $((now + 5)) >"$VANTLE_HOME/prs/o__r__1.json"

# Today's cost first: --poll 1 reads the record every second, as every wait
# did before waits woke on change; then the default.
base=$("$rusage" "$vantle" wait o/r#1 --until green --timeout "$seconds" --poll 1 2>&1 >/dev/null)
result=$("$rusage" "$vantle" wait o/r#1 --until green --timeout "$seconds" 2>&1 >/dev/null)
for r in "$base" "$result"; do
  case $r in
  "status 1 "*) ;;
  *) echo "unexpected exit status (the wait should time out): $r" >&2; exit 1 ;;
  esac
done
echo "vantle wait for ${seconds}s, --poll 1 (reads every second): $base ms"
echo "vantle wait for ${seconds}s, default (wakes on change):     $result ms (goal: at most half the first)"

# Record written -> waiter exits: a wait on o/r#2, then its record renamed
# into place with green checks, as the daemon writes it.
record() { # checks fetched_at
  printf '{"ref":"o/r#2","fetched_at":%d,"summary":{"state":"OPEN","draft":false,"checks":"%s",' "$2" "$1"
  printf '"review":"REVIEW_REQUIRED","approved_head":false,"mergeable":"MERGEABLE","merge_state":"BLOCKED",'
  printf '"head":"3f2a9c1b0d","base":"main","reviews":[],"title":"t","url":"https://github.com/o/r/pull/2"},"failing":[]}'
}
: >"$tmp/latency.txt"
for _ in $(seq "${TRIALS:-20}"); do
  record PENDING $(($(date +%s) + 5)) >"$VANTLE_HOME/prs/o__r__2.json"
  "$vantle" wait o/r#2 --until green --timeout 60 >/dev/null 2>&1 &
  waiter=$!
  sleep 0.5
  record SUCCESS $(($(date +%s) + 5)) >"$VANTLE_HOME/prs/.o__r__2.tmp"
  # EPOCHREALTIME costs no process; the rename's own (mv) is counted.
  t0=${EPOCHREALTIME/[.,]/}
  mv "$VANTLE_HOME/prs/.o__r__2.tmp" "$VANTLE_HOME/prs/o__r__2.json"
  wait "$waiter"
  t1=${EPOCHREALTIME/[.,]/}
  echo $((t1 - t0)) >>"$tmp/latency.txt"
done
sort -n "$tmp/latency.txt" | awk '{ a[NR] = $1 } END {
  m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
  printf "record written -> waiter exits: median %.1f ms over %d trials (min %.1f, max %.1f; goal: under 50 ms)\n",
         m / 1000, NR, a[1] / 1000, a[NR] / 1000 }'
