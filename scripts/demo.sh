#!/usr/bin/env bash
# Try vantle without GitHub: a fake GitHub on 127.0.0.1 with two pull
# requests, the daemon polling it with a temporary state directory, and an
# agent's `vantle wait` that returns when the checks of one PR turn green.
# Everything is removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
build=build-demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_TESTS=ON -DVANTLE_BENCH=OFF >/dev/null
ninja -C "$build" vantle fake_github >/dev/null

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

node() { # number title rollup
  cat <<JSON
{"number": $1, "title": "$2", "url": "https://github.com/acme/web/pull/$1", "state": "OPEN",
 "isDraft": false, "mergeable": "MERGEABLE", "mergeStateStatus": "CLEAN", "reviewDecision": "APPROVED",
 "headRefOid": "3f2a9c1b0d00000000000000000000000000000$1", "baseRefName": "main",
 "commits": {"nodes": [{"commit": {"oid": "3f2a9c1b0d00000000000000000000000000000$1",
   "committedDate": "2024-05-01T10:00:00Z", "statusCheckRollup": {"state": "$3"},
   "checkSuites": {"pageInfo": {"hasNextPage": false}, "nodes": []}}}]},
 "latestReviews": {"nodes": [{"author": {"login": "reviewer"}, "state": "APPROVED",
   "submittedAt": "2024-05-01T11:00:00Z", "commit": {"oid": "3f2a9c1b0d00000000000000000000000000000$1"}}]}}
JSON
}
scenario() { # rollup of PR 12
  printf '{"search": ["acme/web#12", "acme/web#13"], "prs": {"acme/web#12": %s, "acme/web#13": %s}}' \
    "$(node 12 "Add the login page" "$1")" "$(node 13 "Fix the footer" SUCCESS)"
}

scenario PENDING >"$tmp/scenario.json"
"$build/test/fake_github" --scenario "$tmp/scenario.json" >"$tmp/fake.out" &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$tmp/fake.out" 2>/dev/null && break; sleep 0.05; done
url=$(sed -n 's/^listening on //p' "$tmp/fake.out")

export VANTLE_HOME=$tmp/state VANTLE_CONFIG=$tmp/config.toml VANTLE_API_URL=$url
export PATH=$root/test/support/fake_gh:$root/$build:$PATH
printf 'interval = 5\n' >"$VANTLE_CONFIG"

say() { printf '\n\033[1m$ %s\033[0m\n' "$*"; }

echo "A fake GitHub listens on $url; the state directory is $VANTLE_HOME."
vantle daemon >"$tmp/daemon.log" &
pids+=($!)
for _ in $(seq 200); do [ -f "$VANTLE_HOME/prs/acme__web__12.json" ] && break; sleep 0.1; done

say vantle list
vantle list
say vantle status
vantle status || true

say "vantle wait acme/web#12 --until green   (an agent waiting on CI, in the background)"
vantle wait acme/web#12 --until green --timeout 120 >"$tmp/wait.out" 2>&1 &
wait_pid=$!
sleep 3
echo "... CI finishes: the fake GitHub now reports the checks of acme/web#12 as SUCCESS"
scenario SUCCESS | curl -s -X PUT --data-binary @- "$url/_fake/scenario" >/dev/null
status=0
wait "$wait_pid" || status=$?
cat "$tmp/wait.out"
echo "(vantle wait exited with status $status)"

say vantle list --ready
vantle list --ready
echo
echo "The daemon's log:"
cat "$tmp/daemon.log"
