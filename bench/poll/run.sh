#!/usr/bin/env bash
# The daemon's poll of 1,000 tracked open PRs against the standalone fake
# GitHub: requests made, CPU time (user+sys) and peak memory of the daemon
# process. The first poll creates the records; the second, measured one is
# the steady state (every open PR read again, nothing changed).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
prs=${PRS:-1000}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_TESTS=ON >/dev/null
ninja -C "$build" vantle fake_github >/dev/null

tmp=$(mktemp -d)
fake_pid=
cleanup() { [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

# One scenario: $prs open PRs over ten repositories, all found by the search.
{
  printf '{"rate":{"cost":1,"remaining":4999,"resetAt":"2030-01-01T00:00:00Z"},"search":['
  for ((i = 0; i < prs; i++)); do
    [ "$i" -gt 0 ] && printf ','
    printf '"acme/repo%d#%d"' $((i % 10)) $((i + 1))
  done
  printf '],"prs":{'
  for ((i = 0; i < prs; i++)); do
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
} >"$tmp/scenario.json"

"$build/test/fake_github" --scenario "$tmp/scenario.json" >"$tmp/fake.out" &
fake_pid=$!
for _ in $(seq 100); do
  grep -q listening "$tmp/fake.out" 2>/dev/null && break
  sleep 0.05
done
url=$(sed -n 's/^listening on //p' "$tmp/fake.out")

export VANTLE_HOME=$tmp/state VANTLE_CONFIG=$tmp/config.toml HOME=$tmp VANTLE_API_URL=$url
export PATH=$root/test/support/fake_gh:$PATH FAKE_GH_MODE=token
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

# The daemon in its real loop: the first poll creates the records (and loads
# them once); a nudge then asks for the second, steady-state poll, whose CPU
# time is read from /proc between the two.
printf 'interval = 3600\n' >"$VANTLE_CONFIG"
"$build/vantle" daemon >"$tmp/log" &
daemon_pid=$!
trap 'kill $daemon_pid 2>/dev/null; cleanup' EXIT
polls() { grep -c 'poll ok' "$tmp/log" || true; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$daemon_pid/stat"; }
for _ in $(seq 600); do [ "$(polls)" -ge 1 ] && break; sleep 0.1; done
curl -s -X DELETE "$url/_fake/requests" >/dev/null
before=$(cpu_ticks)
"$build/vantle" watch >/dev/null # nudges
for _ in $(seq 600); do [ "$(polls)" -ge 2 ] && break; sleep 0.1; done
after=$(cpu_ticks)
requests=$(curl -s "$url/_fake/requests" | grep -o '"path":"/graphql"' | wc -l)
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$daemon_pid/status")
hz=$(getconf CLK_TCK)
grep 'poll ok' "$tmp/log" | tail -1 | cut -d' ' -f3-
awk -v t=$((after - before)) -v hz="$hz" -v m="$hwm" -v r="$requests" -v n="$prs" 'BEGIN {
  printf "PRs tracked: %d\nGraphQL requests of one poll: %d\nCPU (user+sys) of one poll: %.0f ms\npeak memory of the daemon: %.1f MB\n",
         n, r, t * 1000 / hz, m / 1024 }'
