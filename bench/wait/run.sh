#!/usr/bin/env bash
# CPU time (user + system) of one `vantle wait` that waits 60 seconds with the
# default --poll on a PR whose record never meets the condition, while a
# healthy-looking daemon.json names a live process. Goal: under 50 ms.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-release}
seconds=${SECONDS_WAITED:-60}
# The release folder is shared with install.sh, which leaves the benchmark
# helpers off: turn them on here.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_TESTS=OFF -DVANTLE_BENCH=ON >/dev/null
ninja -C "$build" vantle rusage >/dev/null

tmp=$(mktemp -d)
sleep $((seconds + 120)) &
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

result=$("$build/bench/rusage" "$build/vantle" wait o/r#1 --until green --timeout "$seconds" 2>&1 >/dev/null)
echo "vantle wait for ${seconds}s, --poll 1: $result ms (goal: total under 50 ms)"
case $result in
"status 1 "*) ;;
*) echo "unexpected exit status (the wait should time out): $result" >&2; exit 1 ;;
esac
