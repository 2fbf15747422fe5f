#!/bin/sh
# Checks `vantle mcp` against the official MCP clients (npm, pinned), with
# the fake GitHub and a daemon in a temporary world. Talks only to
# 127.0.0.1 once the packages are installed.
#   test/mcp/run-sdk.sh [BUILD_DIR]   (default: build)
# Meant for CI too: no standard input, a temporary HOME and npm cache, npm
# retried, the whole run bounded (MCP_CHECK_SECONDS, default 300). It is
# skipped (status 0, said loudly) only when npm's registry cannot be
# reached; every other failure fails it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
limit=${MCP_CHECK_SECONDS:-300}
sdk_version=1.32.3
client_version=2.6.0
exec </dev/null
work=$(mktemp -d)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
started=$(date +%s)
left() { echo $((limit - ($(date +%s) - started))); }

export HOME="$work/home" npm_config_cache="$work/npm-cache" npm_config_update_notifier=false \
  npm_config_fund=false npm_config_audit=false npm_config_yes=true
mkdir -p "$HOME" "$work/node"
cp "$here/sdk-check.mjs" "$work/node/"
command -v node >/dev/null && command -v npm >/dev/null || {
  echo "run-sdk.sh: node and npm are needed (scripts/deps.sh --dev installs them)" >&2
  exit 1
}
if ! timeout 60 npm ping >"$work/ping.log" 2>&1; then
  cat "$work/ping.log" >&2
  echo "################################################################"
  echo "## SKIPPED: the MCP client check: npm's registry cannot be reached"
  echo "################################################################"
  exit 0
fi
(cd "$work/node" && npm init -y >/dev/null)
tries=0
until (cd "$work/node" && timeout 180 npm install --no-audit --no-fund --silent --fetch-retries=4 \
  "@modelcontextprotocol/sdk@$sdk_version" "@modelcontextprotocol/client@$client_version" >"$work/npm.log" 2>&1); do
  tries=$((tries + 1))
  if [ "$tries" -ge 3 ]; then
    cat "$work/npm.log" >&2
    echo "run-sdk.sh: npm install failed $tries times" >&2
    exit 1
  fi
  echo "run-sdk.sh: npm install failed, again in $((tries * 5)) s" >&2
  sleep $((tries * 5))
done
echo "installed @modelcontextprotocol/sdk@$sdk_version and @modelcontextprotocol/client@$client_version in $(($(date +%s) - started)) s"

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
for _ in $(seq 100); do grep -q listening "$work/fake.out" && break; sleep 0.1; done
url=$(sed -n 's/^listening on //p' "$work/fake.out")
[ -n "$url" ] || { echo "the fake GitHub did not start"; cat "$work/fake.out"; exit 1; }
case $url in
http://127.0.0.1:*) ;;
*) echo "the fake GitHub is not on 127.0.0.1: $url"; exit 1 ;;
esac

export VANTLE_HOME="$work/state" VANTLE_CONFIG="$work/config.toml" VANTLE_API_URL="$url" VANTLE_CALLER=sdk-check
export PATH="$root/test/support/fake_gh:$PATH"
printf 'interval = 3\nwait_interval = 2\n' >"$VANTLE_CONFIG"
"$build/vantle" daemon >"$work/daemon.log" 2>&1 &
pids="$pids $!"
for _ in $(seq 150); do [ -f "$VANTLE_HOME/prs/acme__web__12.json" ] && break; sleep 0.2; done
[ -f "$VANTLE_HOME/prs/acme__web__12.json" ] || { echo "the daemon wrote no record"; cat "$work/daemon.log"; exit 1; }

status=0
VANTLE_BIN="$build/vantle" FAKE_URL="$url" timeout "$(left)" node "$work/node/sdk-check.mjs" || status=$?
if [ "$status" -ne 0 ]; then
  [ "$status" -eq 124 ] && echo "run-sdk.sh: the check ran out of its $limit s" >&2
  echo "--- the daemon's log" >&2
  tail -n 40 "$work/daemon.log" >&2
  exit "$status"
fi
# Nothing left behind: every wait's waiter file is gone.
if [ -n "$(ls -A "$VANTLE_HOME/waiters" 2>/dev/null)" ]; then
  echo "run-sdk.sh: waiter files left behind: $(ls "$VANTLE_HOME/waiters")" >&2
  exit 1
fi
echo "MCP client check passed in $(($(date +%s) - started)) s"
