# Shared by the benchmarks that run the daemon against the standalone fake
# GitHub: the binaries, the fake and a daemon, each in its own directory.
# Sourced, not run.

# Sets `vantle` and `fake`: the binaries given as the two arguments, else
# the ones built here in $BUILD_DIR (default build-bench, Release).
bench_binaries() {
  if [ $# -eq 2 ]; then
    vantle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
    fake=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
    return
  fi
  local build=${BUILD_DIR:-$root/build-bench}
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_BENCH=ON >/dev/null
  nice ninja -C "$build" -j2 vantle fake_github >/dev/null
  vantle=$build/vantle
  fake=$build/test/fake_github
}

# start_fake DIR SCENARIO: starts a fake GitHub serving SCENARIO; sets
# `fake_url` and appends its pid to `pids`.
start_fake() {
  "$fake" --scenario "$2" >"$1/fake.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    grep -q listening "$1/fake.out" 2>/dev/null && break
    sleep 0.05
  done
  fake_url=$(sed -n 's/^listening on //p' "$1/fake.out")
  [ -n "$fake_url" ] || { echo "the fake GitHub did not start: $(cat "$1/fake.out")" >&2; exit 1; }
}

# bench_env DIR URL: the environment of a vantle whose state lives in DIR and
# whose GitHub is URL (exported in the calling shell).
bench_env() {
  export VANTLE_HOME=$1/state VANTLE_CONFIG=$1/config.toml HOME=$1 VANTLE_API_URL=$2
  export PATH=$root/test/support/fake_gh:$PATH FAKE_GH_MODE=token VANTLE_CALLER=bench
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY ZEPHRA_PANE_ID TMUX_PANE
}

# start_daemon DIR: starts `vantle daemon` (environment from bench_env) and
# waits for its first good poll; appends its pid to `pids`.
start_daemon() {
  "$vantle" daemon >"$1/daemon.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 600); do grep -q 'poll ok' "$1/daemon.log" 2>/dev/null && return; sleep 0.1; done
  echo "the daemon never polled: $(cat "$1/daemon.log")" >&2
  exit 1
}

# A PR node of the fake's scenario: n rollup (OPEN, repository acme/web).
pr_node() {
  printf '"acme/web#%d":{"state":"OPEN","isDraft":false,"title":"Change %d","url":"https://github.com/acme/web/pull/%d",' \
    "$1" "$1" "$1"
  printf '"headRefOid":"%07x%033x","baseRefName":"main","mergeable":"MERGEABLE","mergeStateStatus":"BLOCKED",' \
    $((0xa000000 + $1)) "$1"
  printf '"reviewDecision":null,"commits":{"nodes":[{"commit":{"committedDate":"2024-05-01T10:00:00Z",'
  printf '"statusCheckRollup":{"state":"%s"}}}]},"latestReviews":{"nodes":[]}}' "$2"
}

now() { date +%s.%N; }
