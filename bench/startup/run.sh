#!/usr/bin/env bash
# Start-up of the short-lived commands against a C program that prints one
# line, measured in one hyperfine run. Prints each command's median and its
# ratio to the baseline's median.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_TESTS=OFF >/dev/null
ninja -C "$build" vantle hello_c >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export VANTLE_HOME=$tmp/state VANTLE_CONFIG=$tmp/config.toml HOME=$tmp
vantle=$build/vantle

commands=("$build/bench/hello_c" "$vantle --version")
hyperfine -N --style basic --warmup 50 --runs "${RUNS:-300}" --export-csv "$tmp/result.csv" "${commands[@]}" >/dev/null
awk -F, 'NR == 2 { base = $4 }
         NR >= 2 { printf "%-44s median %6.3f ms   ratio %.2f\n", $1, $4 * 1000, $4 / base }' "$tmp/result.csv" |
  sed "s|$build/||g"
