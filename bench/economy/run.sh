#!/usr/bin/env bash
# Requests per hour that count against GitHub's primary limits (every GraphQL
# request and every full REST answer; the 304s of conditional requests,
# which GitHub does not count, are counted apart) while 1, 5 and 20 agents
# wait, against as many private loops, all measured side by side in one run
# over WINDOW seconds and scaled to an hour. The fake GitHub answers
# conditional requests as GitHub documents (ETag, 304 while unchanged).
#   table 1: each agent waits on its own PR (`vantle wait --until green`);
#            a private loop reads its PR every 10 s.
#   table 2: each agent also waits on a commit of its own; a private loop
#            also makes the 3 REST reads of a run watcher every 3 s.
#   500 awaited items: 500 PRs watched and waited on; its GraphQL requests
#   an hour as a share of GitHub's hourly 5,000 points.
#   and the daemon alone, nobody waiting, with 20 PRs and 20 commits watched,
#   against the same with the fast lane and the change checks off (the daemon
#   as it was before them).
# Goals: 1 agent costs at most its own loop, 20 agents at most 1/25 of 20
# loops; 500 awaited items at most 25% of the hourly budget; nobody waiting
# costs the normal poll only.
#   usage: bench/economy/run.sh [VANTLE FAKE_GITHUB]   (built binaries; without
#          them the script builds build-bench, Release)
#   WINDOW  seconds measured (default 300; the daemon polls every 60 s)
#   WARMUP  seconds before the 500-item measurement begins (default 240)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/common.sh"
bench_binaries "$@"
window=${WINDOW:-300}
warmup=${WARMUP:-240}
agents=(1 5 20)

tmp=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"' EXIT

sha() { printf '%07x%033x' $((0xc000000 + $1)) "$1"; }
commit_node() { # n: checks that keep running
  printf '{"oid":"%s","committedDate":"2024-05-01T10:00:00Z","status":null,' "$(sha "$1")"
  printf '"checkSuites":{"pageInfo":{"hasNextPage":false},"nodes":[{"app":{"slug":"github-actions"},'
  printf '"status":"IN_PROGRESS","conclusion":null,"checkRuns":{"totalCount":1},"workflowRun":{"event":"push",'
  printf '"url":"https://github.com/acme/api/actions/runs/%d","workflow":{"name":"ci"}}}]}}' $((900 + $1))
}
scenario() { # n: PRs 1..n pending, commits 1..n running
  printf '{"repos":["acme/web","acme/api"],"search":[],"prs":{'
  for ((i = 1; i <= $1; i++)); do [ "$i" -gt 1 ] && printf ','; pr_node "$i" PENDING; done
  printf '},"commits":{"acme/api":['
  for ((i = 1; i <= $1; i++)); do [ "$i" -gt 1 ] && printf ','; commit_node "$i"; done
  printf ']}}'
}
# The counted requests, the 304s apart, and the GraphQL requests.
requests() {
  curl -s "$1/_fake/requests" |
    jq -r '[([.[] | select(.status != 304)] | length), ([.[] | select(.status == 304)] | length),
            ([.[] | select(.path | endswith("graphql"))] | length)] | @tsv'
}

# One setting in its own directory: a fake, a daemon and `n` waiters (on PRs,
# with `commits` 1 also on commits; none with `idle`).
run_vantle() { # name n with_commits idle [config [warm-up seconds]]
  local dir=$tmp/$1 url
  mkdir -p "$dir"
  scenario "$2" >"$dir/scenario.json"
  (
    pids=()
    trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
    start_fake "$dir" "$dir/scenario.json"
    url=$fake_url
    bench_env "$dir" "$url"
    printf '%s\n' "${5:-}" >"$VANTLE_CONFIG"
    for ((i = 1; i <= $2; i++)); do
      "$vantle" watch "acme/web#$i" >/dev/null
      [ "$3" = 1 ] && "$vantle" state "acme/api@$(sha "$i")" >/dev/null 2>&1 || true
    done
    start_daemon "$dir"
    if [ "$4" = 0 ]; then
      for ((i = 1; i <= $2; i++)); do
        "$vantle" wait "acme/web#$i" --until green --timeout $((window + 600)) >/dev/null 2>&1 &
        pids+=($!)
        if [ "$3" = 1 ]; then
          "$vantle" wait "acme/api@$(sha "$i")" --until green --timeout $((window + 600)) >/dev/null 2>&1 &
          pids+=($!)
        fi
      done
    fi
    sleep "${6:-5}"
    curl -s -X DELETE "$url/_fake/requests" >/dev/null
    sleep "$window"
    requests "$url" >"$dir/count"
  )
}

# Private loops against a fake of their own: a PR read every 10 s each, and
# with commits the 3 REST reads of a run watcher every 3 s.
run_loops() { # name n with_commits
  local dir=$tmp/$1
  mkdir -p "$dir"
  scenario "$2" >"$dir/scenario.json"
  (
    pids=()
    trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
    start_fake "$dir" "$dir/scenario.json"
    for ((i = 1; i <= $2; i++)); do
      (while :; do curl -s -o /dev/null -X POST "$fake_url/graphql" -d '{"query":"{ viewer { login } }"}'; sleep 10; done) &
      pids+=($!)
      if [ "$3" = 1 ]; then
        (while :; do
          for path in actions/runs/$((900 + i)) actions/runs/$((900 + i))/jobs commits/$(sha "$i")/check-runs; do
            curl -s -o /dev/null "$fake_url/repos/acme/api/$path"
          done
          sleep 3
        done) &
        pids+=($!)
      fi
    done
    curl -s -X DELETE "$fake_url/_fake/requests" >/dev/null
    sleep "$window"
    requests "$fake_url" >"$dir/count"
  )
}

jobs_started=()
for n in "${agents[@]}"; do
  run_vantle "v-pr-$n" "$n" 0 0 &
  run_vantle "v-both-$n" "$n" 1 0 &
  run_loops "l-pr-$n" "$n" 0 &
  run_loops "l-both-$n" "$n" 1 &
done
# 500 items: measured after the first round of change checks (whose answers
# are all full, 1,500 checks spread over 200 s) and the reads it starts, a
# cost paid once when the waits begin, not every hour.
run_vantle many 500 0 0 "" "$warmup" &
run_vantle idle 20 1 1 &
# The daemon as it was before the fast lane and the change checks.
run_vantle idle-off 20 1 1 "$(printf 'wait_interval = 0\nchange_check_interval = 0')" &
wait

# Column 1: counted requests, 2: 304s, 3: GraphQL requests; scaled to an hour.
per_hour() { awk -v c="$(cut -f"${2:-1}" "$tmp/$1/count")" -v w="$window" 'BEGIN { printf "%.0f", c * 3600 / w }'; }
table() { # kind title goal
  echo
  echo "$2 (requests per hour, measured over ${window} s)"
  printf '%-7s %10s %10s %14s %8s %s\n' agents vantle "(304s)" "private loops" ratio \
    "(goal: 1 agent at most 1/1, 20 agents at most 1/25)"
  for n in "${agents[@]}"; do
    v=$(per_hour "v-$1-$n")
    f=$(per_hour "v-$1-$n" 2)
    l=$(per_hour "l-$1-$n")
    printf '%-7d %10d %10d %14d %8s\n' "$n" "$v" "$f" "$l" "1/$(awk -v v="$v" -v l="$l" 'BEGIN { printf "%.1f", l / (v ? v : 1) }')"
  done
}
table pr "each agent waits on its own PR"
table both "each agent waits on its own PR and on a commit"
echo
g=$(per_hour many 3)
echo "500 awaited items (after ${warmup} s of warm-up): $g GraphQL requests per hour," \
  "$(awk -v g="$g" 'BEGIN { printf "%.1f", g * 100 / 5000 }')% of the hourly 5,000 points (goal: at most 25%);" \
  "$(per_hour many) counted requests in all, $(per_hour many 2) 304s"
echo "nobody waiting, 20 PRs and 20 commits watched: $(per_hour idle) requests per hour;" \
  "with the fast lane and the change checks off: $(per_hour idle-off) (goal: the same)"
