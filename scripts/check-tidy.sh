#!/usr/bin/env bash
# Runs clang-tidy (Debian's clang-tidy 14) with the checks in .clang-tidy over
# every source file under src/, in parallel, and fails on any finding.
#   usage: scripts/check-tidy.sh [BUILD_DIR]   (default: build-asan)
# The compile commands come from BUILD_DIR/compile_commands.json; where that
# does not exist yet, BUILD_DIR is configured (cmake only, nothing is built).
#   TIDY_JOBS  clang-tidy processes at once (default: the number of cores)
# Each finding is printed once (a header's finding is reported by every file
# that includes it), then the count of each check; the status is 1 on any
# finding or any file clang-tidy could not analyse.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build-asan}
case "$build" in /*) ;; *) build=$root/$build ;; esac
jobs=${TIDY_JOBS:-$(nproc 2>/dev/null || echo 2)}

tidy=""
for candidate in clang-tidy-14 clang-tidy; do
  if command -v "$candidate" >/dev/null 2>&1; then
    tidy=$candidate
    break
  fi
done
if [ -z "$tidy" ]; then
  echo "check-tidy: clang-tidy is missing: install it (bash scripts/deps.sh --dev)" >&2
  exit 2
fi

if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-tidy: configuring $build for its compile commands"
  if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTLE_BENCH=OFF >/dev/null; then
    echo "check-tidy: cannot configure $build" >&2
    exit 2
  fi
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# clang cannot read g++'s precompiled header, so it would parse the header's
# text in front of every file: each file is analysed with its own includes.
sed -E 's# -include [^ ]*cmake_pch\.hxx##; s# -Winvalid-pch##' "$build/compile_commands.json" \
  >"$tmp/compile_commands.json"

mapfile -t files < <(grep -o '"file": *"[^"]*"' "$tmp/compile_commands.json" | sed -E 's/^"file": *"(.*)"$/\1/' |
  grep "^$root/src/" | sort -u)
if ((${#files[@]} == 0)); then
  echo "check-tidy: $build/compile_commands.json names no file under src/" >&2
  exit 2
fi
echo "check-tidy: $tidy on ${#files[@]} files under src/, $jobs at once"

status=0
runner=""
for candidate in run-clang-tidy-14 run-clang-tidy; do
  if command -v "$candidate" >/dev/null 2>&1; then
    runner=$candidate
    break
  fi
done
if [ -n "$runner" ]; then
  "$runner" -clang-tidy-binary "$(command -v "$tidy")" -p "$tmp" -j "$jobs" -quiet "^$root/src/" \
    >"$tmp/tidy.log" 2>&1 || status=$?
else
  printf '%s\0' "${files[@]}" |
    xargs -0 -n 1 -P "$jobs" "$tidy" -p "$tmp" --quiet >"$tmp/tidy.log" 2>&1 || status=$?
fi

# Colours off, paths relative to the repository.
sed -E 's/\x1b\[[0-9;]*m//g' "$tmp/tidy.log" | sed "s|$root/||g" >"$tmp/plain.log"
grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' "$tmp/plain.log" | sort -u -t: -k1,1 -k2,2n -k3,3n >"$tmp/findings"
count=$(wc -l <"$tmp/findings")

if ((count == 0 && status == 0)); then
  echo "check-tidy: no findings"
  exit 0
fi
if ((count > 0)); then
  echo "check-tidy: $count findings:"
  cat "$tmp/findings"
  echo
  echo "by check:"
  grep -oE '\[[^] ]+\]$' "$tmp/findings" | sort | uniq -c | sort -rn
  echo
  echo "Details and the code of one file: $tidy -p $build FILE"
  echo "A finding that is wrong for this code: a NOLINT(check) comment with the reason, or drop the check"
  echo "in .clang-tidy with a one-line reason."
else
  echo "check-tidy: clang-tidy failed (status $status):"
  tail -n 40 "$tmp/plain.log"
fi
exit 1
