#!/usr/bin/env bash
# Start-up of the short-lived commands against a C program that prints one
# line, measured in one hyperfine run. Prints each command's median and its
# ratio to the baseline's median. Goals: `state` at most 1.5 times the
# baseline; `list` over 1,000 records at most 25 ms.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_TESTS=OFF >/dev/null
ninja -C "$build" vantle hello_c >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export VANTLE_HOME=$tmp/state VANTLE_CONFIG=$tmp/config.toml HOME=$tmp
vantle=$build/vantle

# 1,000 PR records, three in four of them open; o/r#1 is the one `state` shows.
mkdir -p "$VANTLE_HOME/prs"
record='{
  "ref": "o/r#%d",
  "fetched_at": 1700000000,
  "summary": {
    "state": "%s",
    "draft": false,
    "checks": "FAILURE",
    "review": "APPROVED",
    "approved_head": true,
    "mergeable": "MERGEABLE",
    "merge_state": "BLOCKED",
    "head": "3f2a9c1b0d",
    "base": "main",
    "reviews": [
      "amy:APPROVED@2024-01-01T00:00:00Z",
      "bob:COMMENTED@2024-01-02T00:00:00Z"
    ],
    "title": "Make the %dth widget configurable through the settings page, with docs",
    "url": "https://github.com/o/r/pull/%d"
  },
  "failing": [
    {
      "name": "unit-tests",
      "conclusion": "FAILURE",
      "url": "https://github.com/o/r/actions/runs/1/job/2"
    }
  ]
}'
for n in $(seq 1 1000); do
  if ((n % 4 == 0)); then state=MERGED; else state=OPEN; fi
  printf "$record" "$n" "$state" "$n" "$n" >"$VANTLE_HOME/prs/o__r__$n.json"
done

commands=("$build/bench/hello_c" "$vantle --version" "$vantle state o/r#1" "$vantle list")
hyperfine -N --style basic --warmup 50 --runs "${RUNS:-300}" --export-csv "$tmp/result.csv" "${commands[@]}" >/dev/null
awk -F, 'NR == 2 { base = $4 }
         NR >= 2 { printf "%-44s median %6.3f ms   ratio %.2f\n", $1, $4 * 1000, $4 / base }' "$tmp/result.csv" |
  sed "s|$build/||g"
