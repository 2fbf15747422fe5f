#!/usr/bin/env bash
# Checks that every #include "unit/..." under src/ follows the arrows of
# ARCHITECTURE.md: a unit includes only itself and the units below it. The
# cli includes daemon or github headers only in cmd_daemon.cc, which starts
# the daemon. Prints each include that runs against an arrow; status 1 then.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [util]=""
  [store]="util"
  [refs]="store util"
  [github]="store util"
  [commits]="github refs store util"
  [wait]="commits refs store util"
  [daemon]="commits github refs store util"
  [agents]="wait commits refs store util"
  [cli]="agents wait commits refs store util"
)

bad=0
while IFS= read -r -d '' file; do
  unit=${file#src/}
  unit=${unit%%/*}
  [ -n "${allowed[$unit]+set}" ] || continue
  while IFS= read -r target; do
    [ "$target" = "$unit" ] && continue
    case " ${allowed[$unit]} " in *" $target "*) continue ;; esac
    if [ "$file" = src/cli/cmd_daemon.cc ] && { [ "$target" = daemon ] || [ "$target" = github ]; }; then
      continue
    fi
    echo "$file includes $target/: $unit may include only ${allowed[$unit]:-nothing of ours}"
    bad=1
  done < <(sed -n 's/^#include "\([a-z_]*\)\/.*/\1/p' "$file" | sort -u)
done < <(find src -mindepth 2 -name '*.h' -print0 -o -mindepth 2 -name '*.cc' -print0)

if ((bad)); then
  echo "check-layers: includes above run against ARCHITECTURE.md's arrows" >&2
  exit 1
fi
echo "check-layers: every include follows ARCHITECTURE.md's arrows"
