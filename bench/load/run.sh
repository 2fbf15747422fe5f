#!/usr/bin/env bash
# CPU cost of many agents waiting at once. One daemon polls the standalone
# fake GitHub every INTERVAL seconds; 100 `vantle wait` processes wait on 30
# PRs and 20 commits (two each) for WAIT_SECONDS, then the fake GitHub settles
# every PR and commit and all of them end. Reported: the waiters' total CPU
# (user+sys, from the shell's children times) per minute and per waiter, and
# the daemon's CPU over the same time, each also as a ratio against a
# baseline measured first in the same run: one waiter alone for WAIT_SECONDS,
# with the same daemon polling. Figures only, no pass or fail on time; the
# script fails only when a waiter ends with the wrong status.
#   usage: bench/load/run.sh VANTLE FAKE_GITHUB    (built binaries; this script
#          builds nothing: e.g. build/vantle build/test/fake_github)
#   WAIT_SECONDS  seconds the waiters wait before the change (default 60)
#   INTERVAL      the daemon's poll interval (default 2)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ $# -ne 2 ] || [ ! -x "$1" ] || [ ! -x "$2" ]; then
  echo "usage: $0 VANTLE FAKE_GITHUB (paths of the built binaries)" >&2
  exit 2
fi
vantle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
fake=$2
seconds=${WAIT_SECONDS:-60}
interval=${INTERVAL:-2}
prs=30
commits=20

tmp=$(mktemp -d)
fake_pid=
daemon_pid=
cleanup() {
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# PR n: ten whose checks turn green, ten that are merged, ten that are
# closed; PR 100 is the lone waiter's and never changes. Commit n: ten whose
# checks pass, ten whose checks fail.
pr_group() { echo $((($1 - 1) / 10)); }
pr_node() { # n state rollup
  printf '"acme/web#%d":{"state":"%s","isDraft":false,"title":"Change %d","url":"https://github.com/acme/web/pull/%d",' \
    "$1" "$2" "$1" "$1"
  printf '"headRefOid":"%07x%033x","baseRefName":"main","mergeable":"MERGEABLE","mergeStateStatus":"BLOCKED",' \
    $((0xa000000 + $1)) "$1"
  printf '"reviewDecision":null,"commits":{"nodes":[{"commit":{"committedDate":"2024-05-01T10:00:00Z",'
  printf '"statusCheckRollup":{"state":"%s"}}}]},"latestReviews":{"nodes":[]}}' "$3"
}
commit_sha() { printf '%07x' $((0xc000000 + $1)); }
commit_node() { # n status conclusion-json
  printf '{"oid":"%s%033x","committedDate":"2024-05-01T10:00:00Z","status":null,' "$(commit_sha "$1")" "$1"
  printf '"checkSuites":{"pageInfo":{"hasNextPage":false},"nodes":[{"app":{"slug":"github-actions"},'
  printf '"status":"%s","conclusion":%s,"checkRuns":{"totalCount":1},"workflowRun":{"event":"push",' "$2" "$3"
  printf '"url":"https://github.com/acme/api/actions/runs/%d","workflow":{"name":"ci"}}}]}}' $((900 + $1))
}
scenario() { # settled: 0 or 1
  printf '{"repos":["acme/web","acme/api"],"search":[],"prs":{'
  pr_node 100 OPEN PENDING
  for ((n = 1; n <= prs; n++)); do
    local g state=OPEN rollup=PENDING
    g=$(pr_group "$n")
    if [ "$1" = 1 ]; then
      case $g in 0) rollup=SUCCESS ;; 1) state=MERGED ;; *) state=CLOSED ;; esac
    fi
    printf ','
    pr_node "$n" "$state" "$rollup"
  done
  printf '},"commits":{"acme/api":['
  for ((n = 1; n <= commits; n++)); do
    [ "$n" -gt 1 ] && printf ','
    if [ "$1" = 0 ]; then
      commit_node "$n" IN_PROGRESS null
    elif [ "$n" -le 10 ]; then
      commit_node "$n" COMPLETED '"SUCCESS"'
    else
      commit_node "$n" COMPLETED '"FAILURE"'
    fi
  done
  printf ']}}'
}
scenario 0 >"$tmp/waiting.json"
scenario 1 >"$tmp/settled.json"

# The waiters: reference, conditions and the exit status each must end with.
waiters=()
for ((n = 1; n <= prs; n++)); do
  case $(pr_group "$n") in
  0) waiters+=("acme/web#$n green 0" "acme/web#$n checks 0") ;;
  1) waiters+=("acme/web#$n merged 0" "acme/web#$n closed,green 0") ;;
  *) waiters+=("acme/web#$n done 3" "acme/web#$n merged 3") ;;
  esac
done
for ((n = 1; n <= commits; n++)); do
  ref=acme/api@$(commit_sha "$n")
  if [ "$n" -le 10 ]; then waiters+=("$ref green 0" "$ref checks 0"); else waiters+=("$ref checks 0" "$ref green 3"); fi
done

"$fake" --scenario "$tmp/waiting.json" >"$tmp/fake.out" &
fake_pid=$!
for _ in $(seq 100); do
  grep -q listening "$tmp/fake.out" 2>/dev/null && break
  sleep 0.05
done
url=$(sed -n 's/^listening on //p' "$tmp/fake.out")

export VANTLE_HOME=$tmp/state VANTLE_CONFIG=$tmp/config.toml HOME=$tmp VANTLE_API_URL=$url
export PATH=$root/test/support/fake_gh:$PATH FAKE_GH_MODE=token VANTLE_CALLER=bench
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY ZEPHRA_PANE_ID TMUX_PANE
printf 'interval = %d\n' "$interval" >"$VANTLE_CONFIG"

"$vantle" daemon >"$tmp/daemon.log" &
daemon_pid=$!
for _ in $(seq 600); do grep -q 'poll ok' "$tmp/daemon.log" && break; sleep 0.1; done
grep -q 'poll ok' "$tmp/daemon.log" || { echo "the daemon never polled:" >&2; cat "$tmp/daemon.log" >&2; exit 1; }

hz=$(getconf CLK_TCK)
daemon_ticks() { awk '{print $14 + $15}' "/proc/$daemon_pid/stat"; }
now() { date +%s.%N; }
# The user and system time of the reaped children of the shell that runs
# this, in seconds, written to a file: `times` must run in that shell itself
# (in a pipeline it would report a fresh subshell's).
children_cpu() {
  times >"$1.times"
  awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$1.times" >"$1"
}

# Baseline: one waiter alone on a PR that never changes, until its timeout;
# in a subshell, whose children times are the waiter's alone.
t0=$(now)
d0=$(daemon_ticks)
(
  status=0
  "$vantle" wait acme/web#100 --until green --timeout "$seconds" >"$tmp/base.out" 2>&1 || status=$?
  echo "$status" >"$tmp/base.status"
  children_cpu "$tmp/base.cpu"
)
d1=$(daemon_ticks)
t1=$(now)
base_status=$(cat "$tmp/base.status")
[ "$base_status" = 1 ] || { echo "the lone waiter ended with status $base_status:" >&2; cat "$tmp/base.out" >&2; exit 1; }

# The crowd, started at once, likewise in a subshell of its own.
t2=$(now)
d2=$(daemon_ticks)
(
  pids=()
  for i in "${!waiters[@]}"; do
    read -r ref until _ <<<"${waiters[$i]}"
    "$vantle" wait "$ref" --until "$until" --timeout $((seconds + 120)) >"$tmp/w$i.out" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    status=0
    wait "${pids[$i]}" || status=$?
    echo "$status" >"$tmp/w$i.status"
  done
  children_cpu "$tmp/crowd.cpu"
) &
crowd=$!
sleep "$seconds"
curl -s -X PUT --data-binary @"$tmp/settled.json" "$url/_fake/scenario" >/dev/null
wait "$crowd"
d3=$(daemon_ticks)
t3=$(now)

wrong=0
for i in "${!waiters[@]}"; do
  read -r ref until expected <<<"${waiters[$i]}"
  got=$(cat "$tmp/w$i.status")
  if [ "$got" != "$expected" ]; then
    wrong=$((wrong + 1))
    echo "wait $ref --until $until: status $got, expected $expected: $(head -c 300 "$tmp/w$i.out")" >&2
  fi
done

awk -v n=${#waiters[@]} -v hz="$hz" -v wait="$seconds" -v interval="$interval" \
  -v bc="$(cat "$tmp/base.cpu")" -v t0="$t0" -v t1="$t1" -v bd=$((d1 - d0)) \
  -v cc="$(cat "$tmp/crowd.cpu")" -v t2="$t2" -v t3="$t3" -v cd=$((d3 - d2)) 'BEGIN {
  bt = t1 - t0; ct = t3 - t2
  base_min = bc / bt * 60; base_daemon = bd / hz / bt * 60
  crowd_min = cc / ct * 60; per = crowd_min / n; crowd_daemon = cd / hz / ct * 60
  printf "daemon interval %d s; waiters wait %d s, then every PR and commit settles\n", interval, wait
  printf "baseline, 1 waiter alone:  %.3f s CPU over %.1f s = %.1f ms per minute; daemon %.2f s CPU = %.2f s per minute\n",
         bc, bt, base_min * 1000, bd / hz, base_daemon
  printf "%d waiters at once:       %.2f s CPU over %.1f s = %.2f s per minute in total, %.1f ms per waiter per minute\n",
         n, cc, ct, crowd_min, per * 1000
  printf "  per waiter: x%.2f the lone waiter; in total: x%.1f the lone waiter\n", per / base_min, crowd_min / base_min
  printf "daemon over the same time: %.2f s CPU = %.2f s per minute, x%.2f its baseline\n",
         cd / hz, crowd_daemon, crowd_daemon / base_daemon }'
if [ "$wrong" -gt 0 ]; then
  echo "$wrong waiters ended with the wrong status" >&2
  exit 1
fi
echo "all ${#waiters[@]} waiters ended with the expected status"
