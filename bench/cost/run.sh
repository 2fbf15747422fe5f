#!/usr/bin/env bash
# GitHub's GraphQL cost of the daemon's polling, per hour, on 1,000 open PRs
# of which 5% have failed checks and 2% sit in the merge queue, before and
# after the required checks, merge queue and failure details were added.
#
# One `vantle daemon --once` polls the fake GitHub twice: as github.com (the
# documents of now), and as a server without the new fields, whose answered
# documents are exactly the documents of before (the rejected ones, which name
# the new fields, are left out). Each recorded document is priced with
# GitHub's published formula, written once below (cost()): every connection
# (a field with first: or last:) needs as many requests as the product of the
# first/last of the connections around it; the sum over the document, divided
# by 100 and rounded, at least 1, is its cost in points.
#
# Per hour, at the daemon's default pace (interval 60 s, discovery every
# 180 s): 60 PR batch reads, 20 discovery searches, and the failure details
# of every failing PR once (each failing PR turning red anew once an hour).
#   usage: bench/cost/run.sh [VANTLE FAKE_GITHUB]   (built binaries; without
#          them the script builds build-bench, Release)
# Goal: after / before at most 1.10, and a green PR's batch part unchanged.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/common.sh"
bench_binaries "$@"

tmp=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"' EXIT

scenario() { # lacks: the fields the server does not have (a JSON array)
  python3 - "$1" <<'PY'
import json, sys
prs, search, contexts = {}, [], {}
for n in range(1, 1001):
    failing = n % 20 == 0          # 5%
    queued = n % 50 == 1           # 2%
    node = {"state": "OPEN", "isDraft": False, "title": f"Change {n}", "url": f"https://github.com/acme/web/pull/{n}",
            "headRefOid": f"{0xa000000 + n:07x}{n:033x}", "baseRefName": "main", "mergeable": "MERGEABLE",
            "mergeStateStatus": "CLEAN", "reviewDecision": None,
            "commits": {"nodes": [{"commit": {"committedDate": "2024-05-01T10:00:00Z",
                                              "statusCheckRollup": {"state": "FAILURE" if failing else "SUCCESS"}}}]},
            "latestReviews": {"nodes": []}}
    if queued:
        node["isInMergeQueue"] = True
        node["mergeQueueEntry"] = {"state": "QUEUED", "position": 1 + n // 50, "estimatedTimeToMerge": 600,
                                   "enqueuedAt": "2024-05-01T10:00:00Z"}
    prs[f"acme/web#{n}"] = node
    search.append(f"acme/web#{n}")
    if failing:
        contexts[f"acme/web#{n}"] = [
            {"__typename": "CheckRun", "name": "build", "status": "COMPLETED", "conclusion": "SUCCESS",
             "isRequired": True, "detailsUrl": "https://ci/b"},
            {"__typename": "CheckRun", "name": "test", "status": "COMPLETED", "conclusion": "FAILURE",
             "isRequired": True, "detailsUrl": "https://ci/t", "title": "1 failed", "summary": "x",
             "annotations": {"nodes": [{"message": "m", "path": "a.cc", "location": {"start": {"line": 1}},
                                        "annotationLevel": "FAILURE"}]},
             "checkSuite": {"workflowRun": {"databaseId": 1000 + n}}}]
print(json.dumps({"repos": ["acme/web"], "search": search, "prs": prs, "contexts": contexts,
                  "lacks": json.loads(sys.argv[1])}))
PY
}

# Polls once with a fresh state; leaves the recorded requests in $tmp/$1.json.
poll() { # name lacks
  local dir=$tmp/$1
  mkdir -p "$dir"
  scenario "$2" >"$dir/scenario.json"
  (
    pids=()
    trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
    start_fake "$dir" "$dir/scenario.json"
    bench_env "$dir" "$fake_url"
    : >"$VANTLE_CONFIG"
    "$vantle" daemon --once >"$dir/daemon.log" 2>&1 || { cat "$dir/daemon.log" >&2; exit 1; }
    curl -s "$fake_url/_fake/requests" >"$tmp/$1.json"
  )
}

poll after '[]'
poll before '["isInMergeQueue", "isRequired"]'

python3 - "$tmp/before.json" "$tmp/after.json" <<'PY'
import json, re, sys

def cost(query):
    """GitHub's published formula: requests per connection, summed, / 100,
    rounded, at least 1."""
    requests, stack, pending = 0, [1], None
    tokens = re.findall(r'[A-Za-z_][A-Za-z0-9_]*\s*\([^)]*\)|[{}]|"(?:[^"\\]|\\.)*"|[A-Za-z_][A-Za-z0-9_]*', query)
    for token in tokens:
        if token == '{':
            stack.append(stack[-1] * (pending or 1))
            pending = None
        elif token == '}':
            stack.pop()
            pending = None
        else:
            m = re.search(r'\b(?:first|last)\s*:\s*(\d+)', token) if '(' in token else None
            if m:
                requests += stack[-1]
                pending = int(m.group(1))
            else:
                pending = None
    return max(1, round(requests / 100))

def kind(q):
    if 'search(query: $q' in q: return 'search'
    if 'contexts(first: 60)' in q: return 'details'
    if 'pullRequest(number:' in q: return 'batch'
    return 'other'

def tally(path, lacking):
    totals = {'search': [0, 0], 'batch': [0, 0], 'details': [0, 0], 'other': [0, 0]}
    for r in json.load(open(path)):
        if r['method'] != 'POST' or not r['path'].endswith('graphql'):
            continue
        q = json.loads(r['body'])['query']
        if lacking and ('isInMergeQueue' in q or 'isRequired' in q):
            continue  # rejected by the older server: not a document of before
        k = kind(q)
        totals[k][0] += 1
        totals[k][1] += cost(q)
    return totals

def per_hour(t, failing=50):
    details_per_pr = t['details'][1] / max(1, min(20, failing))  # one poll reads at most 20
    return {'batch': 60 * t['batch'][1], 'search': 20 * t['search'][1], 'details': failing * details_per_pr}

before, after = tally(sys.argv[1], True), tally(sys.argv[2], False)
hb, ha = per_hour(before), per_hour(after)
print(f"{'part':10} {'docs/poll':>10} {'points/poll':>12} {'points/h before':>16} {'points/h after':>15}")
for k in ('batch', 'search', 'details'):
    print(f"{k:10} {before[k][0]:>5}/{after[k][0]:<4} {before[k][1]:>6}/{after[k][1]:<5} {hb[k]:>16.1f} {ha[k]:>15.1f}")
sb, sa = sum(hb.values()), sum(ha.values())
print(f"{'total':10} {'':>10} {'':>12} {sb:>16.1f} {sa:>15.1f}")
print(f"ratio after/before: {sa / sb:.3f}  (goal: at most 1.10); green PRs' batch cost: "
      f"{'unchanged' if before['batch'][1] == after['batch'][1] else 'CHANGED'}")
PY
