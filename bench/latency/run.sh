#!/usr/bin/env bash
# Latency from a change at GitHub to the end of the wait that waits for it.
# The fake GitHub turns a PR's checks green at a random moment (10 to 20 s
# after the wait starts) and answers conditional requests as GitHub does
# (an ETag with every answer, 304 while unchanged); measured: change ->
# `vantle wait --until green` exit with the default settings (poll every
# 60 s, change checks every 2 s, fast lane every 10 s), and, in the same
# trial, change -> exit of a private loop that asks the fake every 10 s (as
# `gh pr checks --watch` would), started with the wait.
# Prints every trial, the medians and the worst cases; goals: vantle's
# median at most a third of the loop's, its worst case at most the loop's
# median.
#   usage: bench/latency/run.sh [VANTLE FAKE_GITHUB]   (built binaries; without
#          them the script builds build-bench, Release)
#   TRIALS  number of trials (default 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/common.sh"
bench_binaries "$@"
trials=${TRIALS:-20}

tmp=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"' EXIT
scenario() { printf '{"repos":["acme/web"],"search":["acme/web#1"],"prs":{'; pr_node 1 "$1"; printf '}}'; }
scenario PENDING >"$tmp/pending.json"
scenario SUCCESS >"$tmp/success.json"
start_fake "$tmp" "$tmp/pending.json"
bench_env "$tmp" "$fake_url"
: >"$VANTLE_CONFIG" # the defaults
start_daemon "$tmp"

# The private loop: reads the PR every 10 s until its checks are green.
private_loop() {
  while ! curl -s "$fake_url/_fake/scenario" | grep -q '"state":"SUCCESS"'; do
    sleep 10
  done
  now >"$tmp/loop.end"
}

printf '%-6s %12s %12s\n' trial "vantle (s)" "10-s loop (s)"
: >"$tmp/vantle.txt"
: >"$tmp/loop.txt"
for ((t = 1; t <= trials; t++)); do
  curl -s -X PUT --data-binary @"$tmp/pending.json" "$fake_url/_fake/scenario" >/dev/null
  "$vantle" wait acme/web#1 --until green --timeout 600 >"$tmp/wait.out" 2>&1 &
  waiter=$!
  private_loop &
  looper=$!
  sleep "$(awk -v s="$RANDOM" 'BEGIN { printf "%.2f", 10 + 10 * s / 32768 }')"
  changed=$(now)
  curl -s -X PUT --data-binary @"$tmp/success.json" "$fake_url/_fake/scenario" >/dev/null
  wait "$waiter" || { echo "the wait failed: $(cat "$tmp/wait.out")" >&2; exit 1; }
  ended=$(now)
  wait "$looper"
  v=$(awk -v a="$changed" -v b="$ended" 'BEGIN { printf "%.2f", b - a }')
  l=$(awk -v a="$changed" -v b="$(cat "$tmp/loop.end")" 'BEGIN { printf "%.2f", b - a }')
  echo "$v" >>"$tmp/vantle.txt"
  echo "$l" >>"$tmp/loop.txt"
  printf '%-6d %12s %12s\n' "$t" "$v" "$l"
done
median() { sort -n "$1" | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
mv=$(median "$tmp/vantle.txt")
ml=$(median "$tmp/loop.txt")
wv=$(sort -n "$tmp/vantle.txt" | tail -1)
wl=$(sort -n "$tmp/loop.txt" | tail -1)
awk -v v="$mv" -v l="$ml" -v w="$wv" -v x="$wl" -v n="$trials" 'BEGIN {
  printf "median over %d trials: vantle wait %.2f s, 10-s loop %.2f s; ratio %.2f (goal: at most 0.33)\n", n, v, l, v / l
  printf "worst case: vantle wait %.2f s, 10-s loop %.2f s; vantle worst / loop median %.2f (goal: at most 1)\n", w, x, w / l }'
echo "daemon status: $("$vantle" status | grep 'fast lane' || true)"
