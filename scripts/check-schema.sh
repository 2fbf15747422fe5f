#!/usr/bin/env bash
# Checks every GraphQL document the daemon sends against GitHub's published
# schema. One `vantle daemon --once` polls the fake GitHub with a scenario
# that makes it send every kind of document (discovery search, PR batch,
# failing checks, commit batch, and the follow-up read of check suites past
# the first 50); each recorded document is validated with graphql-js against
# the schema of @octokit/graphql-schema, and its variables against the
# operation's variable definitions. Two more polls go to servers without the
# newest fields; the documents sent to the oldest supported Enterprise Server
# (3.9) are also validated against that release's schema, the subset of it in
# scripts/schema/ghes-3.9.json. Both npm packages (latest versions: GitHub
# keeps the schema package current) go into a temporary folder that is
# removed at the end, and so does npm's cache: nothing is written into the
# repository or the home directory (npm still reads the user's .npmrc).
#   usage: scripts/check-schema.sh [BUILD_DIR]   (default: build-dev; it must
#          hold the built vantle and test/fake_github)
# Exits non-zero, printing the error and the document, when any is invalid.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-dev}
case "$build" in /*) ;; *) build=$root/$build ;; esac

for program in "$build/vantle" "$build/test/fake_github"; do
  if [ ! -x "$program" ]; then
    echo "check-schema: $program is missing: build it first (ninja -C $build vantle fake_github)" >&2
    exit 2
  fi
done

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "check-schema: node and npm are needed: install Node.js" >&2
    exit 2
  fi
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nodejs npm
fi

tmp=$(mktemp -d)
fake_pid=""
cleanup() {
  if [ -n "$fake_pid" ]; then
    kill "$fake_pid" 2>/dev/null || true
    wait "$fake_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

echo "check-schema: installing graphql and @octokit/graphql-schema into a temporary folder"
mkdir -p "$tmp/npm" "$tmp/home"
# npm keeps its cache and its logs in ~/.npm unless told otherwise: it runs
# with a home of its own, reading the user's .npmrc (a proxy, a mirror).
if ! HOME="$tmp/home" npm_config_userconfig="${NPM_CONFIG_USERCONFIG:-${npm_config_userconfig:-$HOME/.npmrc}}" \
  npm_config_cache="$tmp/npm-cache" npm_config_update_notifier=false \
  npm install --prefix "$tmp/npm" --no-audit --no-fund --ignore-scripts --loglevel=error \
  graphql @octokit/graphql-schema >"$tmp/npm.log" 2>&1; then
  cat "$tmp/npm.log" >&2
  echo "check-schema: npm could not install the packages" >&2
  exit 2
fi

node "$root/scripts/check-schema.mjs" scenario >"$tmp/scenario.json"
"$build/test/fake_github" --scenario "$tmp/scenario.json" >"$tmp/fake.out" 2>&1 &
fake_pid=$!
url=""
for _ in $(seq 200); do
  url=$(sed -n 's/^listening on //p' "$tmp/fake.out")
  [ -n "$url" ] && break
  kill -0 "$fake_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$url" ]; then
  cat "$tmp/fake.out" >&2
  echo "check-schema: the fake GitHub did not start" >&2
  exit 2
fi

# A poll that hangs fails the check instead of blocking CI.
limit=()
command -v timeout >/dev/null 2>&1 && limit=(timeout 300)

state=$tmp/state
# One poll of the fake GitHub by a daemon with a fresh state directory that
# watches the commit; fails the check unless the poll succeeded.
poll_once() {
  local log=$1 what=$2
  rm -rf "$state" && mkdir -p "$state"
  node "$root/scripts/check-schema.mjs" watch >"$state/commit-watch.json"
  if ! env -u VANTLE_CALLER -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY \
    VANTLE_HOME="$state" VANTLE_CONFIG="$tmp/config.toml" HOME="$tmp" VANTLE_API_URL="$url" \
    PATH="$root/test/support/fake_gh:$PATH" "${limit[@]}" "$build/vantle" daemon --once >"$log" 2>&1 ||
    ! grep -q "poll ok" "$log"; then
    cat "$log" >&2
    echo "check-schema: the poll of $what did not succeed" >&2
    exit 1
  fi
}
: >"$tmp/config.toml"
poll_once "$tmp/daemon.log" "the fake GitHub"

# A server without the merge queue and isRequired fields: the poll falls
# back to the documents without them, which are checked too.
node "$root/scripts/check-schema.mjs" lacking >"$tmp/lacking.json"
curl -sf -X PUT --data-binary @"$tmp/lacking.json" "$url/_fake/scenario" >/dev/null
poll_once "$tmp/daemon2.log" "a server without the new fields"

# The oldest supported GitHub Enterprise Server, 3.9, which has no merge
# queue: what the daemon sends it is checked against that release's own
# schema, the part of it the documents use, kept in scripts/schema/ (and
# extracted from GitHub's published schema by scripts/extract-ghes-schema.mjs,
# which must give the same subset again from its own output: a field added
# to its table needs a new extraction).
oldest=$root/scripts/schema/ghes-3.9.json
commit=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).source.commit)' "$oldest")
if ! node "$root/scripts/extract-ghes-schema.mjs" "$oldest" 3.9 "$commit" | diff -u "$oldest" - >"$tmp/extract.diff"; then
  cat "$tmp/extract.diff" >&2
  echo "check-schema: $oldest is not what scripts/extract-ghes-schema.mjs keeps: extract it again (see the script's first lines)" >&2
  exit 1
fi
since=$(node "$root/scripts/check-schema.mjs" count "$url")
node "$root/scripts/check-schema.mjs" oldest-lacking >"$tmp/oldest.json"
curl -sf -X PUT --data-binary @"$tmp/oldest.json" "$url/_fake/scenario" >/dev/null
poll_once "$tmp/daemon3.log" "a GitHub Enterprise Server 3.9"

node "$root/scripts/check-schema.mjs" check "$tmp/npm" "$url"
node "$root/scripts/check-schema.mjs" oldest "$tmp/npm" "$url" "$since" "$oldest"
