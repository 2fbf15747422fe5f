#!/bin/sh
# Checks `vantle mcp` against the official MCP clients (npm, pinned), with
# the fake GitHub and a daemon in a temporary world. Talks only to
# 127.0.0.1 once the packages are installed.
#   test/mcp/run-sdk.sh [BUILD_DIR]   (default: build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
export HOME="$work/home" npm_config_cache="$work/npm-cache" npm_config_update_notifier=false
mkdir -p "$HOME" "$work/node"
cp "$here/sdk-check.mjs" "$work/node/"
(cd "$work/node" && npm init -y >/dev/null &&
  npm install --no-audit --no-fund --silent @modelcontextprotocol/sdk@1.32.3 @modelcontextprotocol/client@2.6.0 >/dev/null)

cat >"$work/scenario.json" <<'JSON'
{"search": ["acme/web#12"],
 "prs": {"acme/web#12": {"state": "OPEN", "isDraft": false, "title": "Add the thing",
   "url": "https://github.com/acme/web/pull/12", "headRefOid": "3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d",
   "baseRefName": "main", "mergeable": "MERGEABLE", "mergeStateStatus": "CLEAN", "reviewDecision": null,
   "commits": {"nodes": [{"commit": {"committedDate": "2024-05-01T10:00:00Z", "statusCheckRollup": {"state": "PENDING"}}}]},
   "latestReviews": {"nodes": []}}}}
JSON
"$build/test/fake_github" --scenario "$work/scenario.json" >"$work/fake.out" 2>&1 &
pids="$pids $!"
for _ in $(seq 50); do grep -q listening "$work/fake.out" && break; sleep 0.1; done
url=$(sed -n 's/^listening on //p' "$work/fake.out")
[ -n "$url" ] || { echo "the fake GitHub did not start"; exit 1; }

export VANTLE_HOME="$work/state" VANTLE_CONFIG="$work/config.toml" VANTLE_API_URL="$url" VANTLE_CALLER=sdk-check
export PATH="$root/test/support/fake_gh:$PATH"
printf 'interval = 3\nwait_interval = 2\n' >"$VANTLE_CONFIG"
"$build/vantle" daemon >"$work/daemon.log" 2>&1 &
pids="$pids $!"
for _ in $(seq 100); do [ -f "$VANTLE_HOME/prs/acme__web__12.json" ] && break; sleep 0.2; done

VANTLE_BIN="$build/vantle" FAKE_URL="$url" node "$work/node/sdk-check.mjs"
