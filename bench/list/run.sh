#!/usr/bin/env bash
# `vantle list` over 1,000 PR records against its floor, a C program that
# lists the same directory and opens and reads the same files, interleaved
# in one run (each command once per round, ROUNDS rounds): the median of the
# per-round ratio with its spread (10th to 90th percentile), the CPU ratio,
# and the instructions of one run beside them. Goal: `list` at most 1.3
# times the C program.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-release}
rounds=${ROUNDS:-300}
. "$root/bench/common.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_TESTS=OFF -DVANTLE_BENCH=ON >/dev/null
nice ninja -C "$build" -j6 vantle hello_c interleave read_files >/dev/null
vantle=$build/vantle

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export VANTLE_HOME=$tmp/state VANTLE_CONFIG=$tmp/config.toml HOME=$tmp
mkdir -p "$VANTLE_HOME/prs"
chmod 700 "$VANTLE_HOME" "$VANTLE_HOME/prs"
write_pr_records "$VANTLE_HOME/prs"
[ "$("$vantle" list | wc -l)" -eq 750 ] || { echo "vantle list did not list the 750 open PRs" >&2; exit 1; }
"$build/bench/read_files" "$VANTLE_HOME/prs" | grep -q '^1000 files'

printf '%s\n' "$build/bench/read_files $VANTLE_HOME/prs" "$vantle list" "$vantle list --json" "$vantle list --all" \
  "$build/bench/hello_c" >"$tmp/commands"
bases="0 0 0 0 4"
"$build/bench/interleave" "$tmp/commands" "$rounds" 20 >"$tmp/runs"
counts=""
while IFS= read -r line; do counts+="$(instructions "$line") "; done <"$tmp/commands"
echo "1,000 PR records, $rounds interleaved rounds; ratios against the C program that reads the same files"
printf '%-28s %10s %8s %15s %9s %14s %8s\n' command "median ms" ratio "spread p10-p90" "CPU ratio" instructions ratio
interleaved_report "$tmp/commands" "$tmp/runs" "$bases" "$counts" | sed -e "s|$build/||g" -e "s|$tmp/||g" |
  awk -F'|' '{ printf "%-28s %10s %8s %15s %9s %14s %8s\n", $1, $2, $3, $4 "-" $5, $6, $7, $8 }' | tee "$tmp/table"
ratio=$(awk '$1 == "vantle" && $2 == "list" && NF == 8 { print $4 }' "$tmp/table")
awk -v r="$ratio" 'BEGIN { printf "goal: list at most 1.3 times the C program: %s (%.2f)\n", r <= 1.3 ? "met" : "NOT met", r }'
