#!/usr/bin/env bash
# Try vantle without GitHub: a fake GitHub on 127.0.0.1 with two pull
# requests and two commits, the daemon polling it with a temporary state
# directory, and what agents meet: the hook refusing a polling loop and
# letting a one-off read pass, a PR wait that ends when CI turns green, a
# commit wait that ends green, and one that ends with failed CI (status 3).
# Everything it starts is stopped and removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# The build of scripts/install.sh, reused: only the fake GitHub is added.
build=build-release

printf '==> Packages for vantle and the fake GitHub (scripts/deps.sh --demo)\n'
bash scripts/deps.sh --demo
if [ -x "$build/vantle" ]; then
  printf '\n==> Building the fake GitHub beside the vantle of scripts/install.sh in %s\n' "$build"
else
  printf '\n==> Building vantle and the fake GitHub in %s, as scripts/install.sh does\n' "$build"
  printf '    (Release; the first build takes several minutes, more on a busy machine)\n'
fi
started=$SECONDS
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_TESTS=ON -DVANTLE_BENCH=OFF >/dev/null
ninja -C "$build" vantle fake_github
printf '    built in %d s\n' $((SECONDS - started))

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

pr_node() { # number title rollup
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
commit_node() { # oid status conclusion run
  cat <<JSON
{"oid": "$1", "committedDate": "2024-05-01T12:00:00Z", "status": null,
 "checkSuites": {"pageInfo": {"hasNextPage": false}, "nodes": [{"app": {"slug": "github-actions"},
   "status": "$2", "conclusion": $3, "checkRuns": {"totalCount": 3},
   "workflowRun": {"event": "push", "url": "https://github.com/acme/web/actions/runs/$4",
     "workflow": {"name": "ci"}}}]}}
JSON
}
green_oid=a1b2c3d4e5f60718293a4b5c6d7e8f9012345678
red_oid=b7c8d9e0f1a20314253647586970a1b2c3d4e5f6
scenario() { # rollup of PR 12, then status and conclusion of each commit
  printf '{"search": ["acme/web#12", "acme/web#13"], "prs": {"acme/web#12": %s, "acme/web#13": %s},
    "commits": {"acme/web": [%s, %s]}}' \
    "$(pr_node 12 "Add the login page" "$1")" "$(pr_node 13 "Fix the footer" SUCCESS)" \
    "$(commit_node $green_oid "$2" "$3" 901)" "$(commit_node $red_oid "$4" "$5" 902)"
}
running() { scenario PENDING IN_PROGRESS null IN_PROGRESS null; }
finished() { scenario SUCCESS COMPLETED '"SUCCESS"' COMPLETED '"FAILURE"'; }

running >"$tmp/scenario.json"
"$build/test/fake_github" --scenario "$tmp/scenario.json" >"$tmp/fake.out" &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$tmp/fake.out" 2>/dev/null && break; sleep 0.05; done
url=$(sed -n 's/^listening on //p' "$tmp/fake.out")

export VANTLE_HOME=$tmp/state VANTLE_CONFIG=$tmp/config.toml VANTLE_API_URL=$url
export PATH=$root/test/support/fake_gh:$root/$build:$PATH
printf 'interval = 5\n' >"$VANTLE_CONFIG"

say() { printf '\n\033[1m$ %s\033[0m\n' "$*"; }
note() { printf '\033[2m%s\033[0m\n' "$*"; }

echo
echo "A fake GitHub listens on $url; the state directory is $VANTLE_HOME."
vantle daemon >"$tmp/daemon.log" &
pids+=($!)
for _ in $(seq 200); do [ -f "$VANTLE_HOME/prs/acme__web__12.json" ] && break; sleep 0.1; done

say vantle list
vantle list
say vantle status
vantle status || true

# What an agent's pre-command hook sends: the shell command it is about to run.
hook_input() { printf '{"tool_name": "Bash", "tool_input": {"command": "%s"}}' "$1"; }
say "vantle hook claude   <<< an agent about to run: gh pr checks 12 --watch"
hook_input "gh pr checks 12 --watch" | vantle hook claude
note "(refused: a polling loop; the agent reads the reason and uses vantle wait instead)"
say "vantle hook claude   <<< an agent about to run: gh pr view 12 --json title"
hook_input "gh pr view 12 --json title" | vantle hook claude
note "(no output: a one-off read is allowed)"

say "vantle wait acme/web#12 --until green   (an agent waiting on CI, in the background)"
vantle wait acme/web#12 --until green --timeout 120 >"$tmp/pr.out" 2>&1 &
pr_wait=$!
say "vantle wait acme/web@${green_oid:0:7} --until green   (a commit whose CI will pass)"
vantle wait "acme/web@${green_oid:0:7}" --until green --timeout 120 >"$tmp/green.out" 2>&1 &
green_wait=$!
say "vantle wait acme/web@${red_oid:0:7} --until green   (a commit whose CI will fail)"
vantle wait "acme/web@${red_oid:0:7}" --until green --timeout 120 >"$tmp/red.out" 2>&1 &
red_wait=$!
sleep 3
echo
note "... CI finishes on the fake GitHub: acme/web#12 and ${green_oid:0:7} pass, ${red_oid:0:7} fails"
finished | curl -s -X PUT --data-binary @- "$url/_fake/scenario" >/dev/null

outcome() { # pid output meaning
  local status=0
  wait "$1" || status=$?
  echo
  cat "$2"
  note "(vantle wait exited with status $status: $3)"
}
outcome "$pr_wait" "$tmp/pr.out" "the condition holds"
outcome "$green_wait" "$tmp/green.out" "the condition holds"
outcome "$red_wait" "$tmp/red.out" "failed CI, green can no longer be reached"

say vantle list --ready
vantle list --ready
echo
echo "The daemon's log:"
cat "$tmp/daemon.log"
