#!/usr/bin/env bash
# Checks that every tracked C and C++ file follows the project's
# .clang-format with clang-format 14 (Debian's clang-format-14, which
# scripts/deps.sh --dev installs; other versions lay out some code
# differently). Prints the files that do not and how to fix them; exits 1
# when there is any.
#   usage: scripts/check-format.sh     (CLANG_FORMAT=PROGRAM picks the program)
# Paths listed in .clang-format-ignore (one pattern a line, as for `git
# ls-files`; `#` starts a comment) are left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

clang_format=${CLANG_FORMAT:-}
if [ -z "$clang_format" ]; then
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null 2>&1; then
      clang_format=$candidate
      break
    fi
  done
fi
if [ -z "$clang_format" ]; then
  echo "check-format: clang-format is missing: install it (bash scripts/deps.sh --dev)" >&2
  exit 2
fi

excludes=()
if [ -f .clang-format-ignore ]; then
  while IFS= read -r line; do
    line=${line%%#*}
    line=${line//[[:space:]]/}
    [ -n "$line" ] && excludes+=(":(exclude)$line")
  done <.clang-format-ignore
fi

mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.hxx' '*.ipp' \
  ${excludes[@]+"${excludes[@]}"})
if ((${#files[@]} == 0)); then
  echo "check-format: no C or C++ files are tracked"
  exit 0
fi

version=$("$clang_format" --version | sed -n 's/.*version \([0-9][0-9.]*\).*/\1/p')
case "$version" in
  14.*) ;;
  *) echo "check-format: note: $clang_format is version ${version:-unknown}; the tree follows clang-format 14" ;;
esac

unformatted=()
for file in "${files[@]}"; do
  [ -f "$file" ] || continue # deleted in the worktree, not yet committed
  if ! "$clang_format" --dry-run --Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done

if ((${#unformatted[@]} == 0)); then
  echo "check-format: all ${#files[@]} C and C++ files follow .clang-format (clang-format $version)"
  exit 0
fi
echo "check-format: ${#unformatted[@]} of ${#files[@]} files do not follow .clang-format:"
printf '  %s\n' "${unformatted[@]}"
echo "Fix each with: clang-format -i FILE   (all at once: clang-format -i ${unformatted[*]})"
echo "The first differences:"
"$clang_format" --dry-run "${unformatted[0]}" 2>&1 | head -n 20
exit 1
