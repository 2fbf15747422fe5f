#!/usr/bin/env bash
# The daemon's steady poll against the standalone fake GitHub, in two
# scenarios: 1,000 open PRs found by the search, and the same 1,000 plus
# 4,000 open PRs that only the watch list names. The first poll creates the
# records; the measured ones are the steady state (every open PR read again,
# nothing changed). For each scenario: the GraphQL requests of one poll, its
# CPU time (user + system, the median of ROUNDS nudged polls, from /proc),
# the system calls of one more poll (strace -c attached to the daemon) and
# the daemon's peak memory.
# Goals: the 1,000-PR poll at most 200 ms CPU; the 5,000-PR poll growing
# linearly: its CPU per PR at most 1.25 times that of the 1,000-PR poll.
#   usage: bench/poll/run.sh [VANTLE FAKE_GITHUB]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
found=${PRS:-1000}
watched=${WATCHED:-4000}
rounds=${ROUNDS:-5}
if [ $# -eq 2 ]; then
  vantle=$1
  fake=$2
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_TESTS=ON >/dev/null
  ninja -C "$build" -j6 vantle fake_github >/dev/null
  vantle=$build/vantle
  fake=$build/test/fake_github
fi
command -v strace >/dev/null || { echo "strace is needed (apt-get install strace)" >&2; exit 1; }

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
hz=$(getconf CLK_TCK)

# scenario FILE FOUND WATCHED: FOUND + WATCHED open PRs over ten
# repositories, the first FOUND of them found by the search.
scenario() {
  local total=$(($2 + $3))
  {
    printf '{"rate":{"cost":1,"remaining":4999,"resetAt":"2030-01-01T00:00:00Z"},"search":['
    for ((i = 0; i < $2; i++)); do
      [ "$i" -gt 0 ] && printf ','
      printf '"acme/repo%d#%d"' $((i % 10)) $((i + 1))
    done
    printf '],"prs":{'
    for ((i = 0; i < total; i++)); do
      [ "$i" -gt 0 ] && printf ','
      printf '"acme/repo%d#%d":{"number":%d,"title":"Change number %d","url":"https://github.com/acme/repo%d/pull/%d",' \
        $((i % 10)) $((i + 1)) $((i + 1)) $((i + 1)) $((i % 10)) $((i + 1))
      printf '"state":"OPEN","isDraft":false,"mergeable":"MERGEABLE","mergeStateStatus":"CLEAN","reviewDecision":"APPROVED",'
      printf '"headRefOid":"%040x","baseRefName":"main","commits":{"nodes":[{"commit":{"oid":"%040x",' $((i + 1)) $((i + 1))
      printf '"committedDate":"2024-01-01T00:00:00Z","statusCheckRollup":{"state":"SUCCESS"},'
      printf '"checkSuites":{"pageInfo":{"hasNextPage":false},"nodes":[{"status":"COMPLETED","workflowRun":{"event":"pull_request"}}]}}}]},'
      printf '"latestReviews":{"nodes":[{"author":{"login":"reviewer"},"state":"APPROVED","submittedAt":"2024-01-02T00:00:00Z","commit":{"oid":"%040x"}}]}}' $((i + 1))
    done
    printf '}}'
  } >"$1"
}

# watch_list FILE FROM TO: a watch list naming PRs FROM+1 .. TO.
watch_list() {
  local now
  now=$(date +%s)
  {
    printf '{'
    for ((i = $2; i < $3; i++)); do
      [ "$i" -gt $2 ] && printf ','
      printf '"acme/repo%d#%d":{"added_at":%d,"by":"bench","last_asked":%d}' $((i % 10)) $((i + 1)) "$now" "$now"
    done
    printf '}'
  } >"$1"
}

# run_scenario NAME FOUND WATCHED: prints one line of figures.
run_scenario() {
  local dir=$tmp/$1 url daemon_pid polls_done ticks=() before after
  mkdir -p "$dir/state"
  scenario "$dir/scenario.json" "$2" "$3"
  [ "$3" -gt 0 ] && watch_list "$dir/state/watch.json" "$2" $(($2 + $3))
  "$fake" --scenario "$dir/scenario.json" >"$dir/fake.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    grep -q listening "$dir/fake.out" 2>/dev/null && break
    sleep 0.05
  done
  url=$(sed -n 's/^listening on //p' "$dir/fake.out")
  [ -n "$url" ] || { echo "the fake GitHub did not start" >&2; exit 1; }
  (
    export VANTLE_HOME=$dir/state VANTLE_CONFIG=$dir/config.toml HOME=$dir VANTLE_API_URL=$url
    export PATH=$root/test/support/fake_gh:$PATH FAKE_GH_MODE=token VANTLE_CALLER=bench
    unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
    printf 'interval = 3600\n' >"$VANTLE_CONFIG"
    "$vantle" daemon >"$dir/log" 2>&1 &
    echo $! >"$dir/pid"
    polls() { grep -c 'poll ok' "$dir/log" || true; }
    # nudge N: asks for one more poll and waits until N polls are done.
    nudge() {
      "$vantle" watch >/dev/null
      for _ in $(seq 1200); do [ "$(polls)" -ge "$1" ] && return; sleep 0.05; done
      echo "the daemon did not poll: $(tail -3 "$dir/log")" >&2
      exit 1
    }
    daemon_pid=$(cat "$dir/pid")
    cpu_ticks() { awk '{print $14 + $15}' "/proc/$daemon_pid/stat"; }
    for _ in $(seq 1200); do [ "$(polls)" -ge 1 ] && break; sleep 0.05; done
    [ "$(polls)" -ge 1 ] || { echo "the daemon never polled: $(tail -3 "$dir/log")" >&2; exit 1; }
    nudge 2 # the records exist; this is the first steady poll
    curl -s -X DELETE "$url/_fake/requests" >/dev/null
    n=2
    for _ in $(seq "$rounds"); do
      before=$(cpu_ticks)
      n=$((n + 1))
      nudge $n
      after=$(cpu_ticks)
      echo $((after - before)) >>"$dir/ticks"
    done
    requests=$(curl -s "$url/_fake/requests" | grep -o '"path":"/graphql"' | wc -l)
    strace -c -f -q -o "$dir/strace" -p "$daemon_pid" &
    strace_pid=$!
    sleep 0.5
    n=$((n + 1))
    nudge $n
    sleep 0.2
    kill -INT "$strace_pid"
    wait "$strace_pid" 2>/dev/null || true
    hwm=$(awk '/VmHWM/ {print $2}' "/proc/$daemon_pid/status" 2>/dev/null || echo 0)
    kill "$daemon_pid"
    median=$(sort -n "$dir/ticks" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    calls() { awk -v name="$1" '$NF == name { print $4; f = 1 } END { if (!f) print 0 }' "$dir/strace" | head -1; }
    total=$(awk '$NF == "total" { print $4 }' "$dir/strace")
    printf '%s %d %d %s %s %s %s %s %s %s %s %.1f %s\n' "$1" $(($2 + $3)) "$((requests / rounds))" \
      "$(awk -v t="$median" -v hz="$hz" 'BEGIN { printf "%.0f", t * 1000 / hz }')" \
      "${total:-0}" "$(calls openat)" "$(calls write)" "$(calls rename)" "$(calls fchmod)" \
      "$(calls newfstatat)" "$(calls getrandom)" "$(awk -v m="$hwm" 'BEGIN { print m / 1024 }')" \
      "$(grep 'poll ok' "$dir/log" | tail -1 | cut -d' ' -f3-)"
  ) >"$dir/result"
  cat "$dir/result"
}

a=$(run_scenario found "$found" 0)
b=$(run_scenario watched "$found" "$watched")
printf '%-24s %6s %8s %8s %9s %7s %7s %7s %7s %7s %9s %8s\n' scenario PRs requests "CPU ms" syscalls openat write \
  rename fchmod stat getrandom "peak MB"
for line in "$a" "$b"; do
  set -- $line
  printf '%-24s %6s %8s %8s %9s %7s %7s %7s %7s %7s %9s %8s\n' "$1" "$2" "$3" "$4" "$5" "${6:-0}" "${7:-0}" \
    "${8:-0}" "${9:-0}" "${10:-0}" "${11:-0}" "${12}"
done
echo "last poll (5,000 PRs): $(echo "$b" | cut -d' ' -f13-)"
set -- $a
cpu_a=$4 prs_a=$2
set -- $b
cpu_b=$4 prs_b=$2
awk -v ca="$cpu_a" -v pa="$prs_a" -v cb="$cpu_b" -v pb="$prs_b" 'BEGIN {
  ra = ca / pa; rb = cb / pb
  printf "CPU per PR: %.3f ms (%d PRs), %.3f ms (%d PRs), ratio %.2f\n", ra, pa, rb, pb, rb / ra
  printf "goal: %d PRs at most 200 ms CPU: %s (%d ms)\n", pa, ca <= 200 ? "met" : "NOT met", ca
  printf "goal: %d PRs linear, CPU per PR at most 1.25 x that of %d: %s (%.2f)\n", pb, pa, rb / ra <= 1.25 ? "met" : "NOT met", rb / ra
}'
