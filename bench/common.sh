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

# instructions LINE: the instructions one run of a command line of the
# interleave file executes (valgrind's count: the same on every run, where
# time is not), or "-" without valgrind.
instructions() {
  command -v valgrind >/dev/null 2>&1 || { echo -; return; }
  local input=/dev/null words
  read -r -a words <<<"$1"
  if [[ ${words[0]} == \<* ]]; then
    input=${words[0]#<}
    words=("${words[@]:1}")
  fi
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "${words[@]}" <"$input" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

# interleaved_report COMMANDS_FILE RESULTS BASES [INSTRUCTIONS]: one line per
# command of the interleave file: the median wall time, the median over the
# rounds of its ratio to its baseline's run in the same round, with the 10th
# and 90th percentile of that ratio (the spread), the same for CPU time, and
# the instructions with their ratio. BASES names each command's baseline
# (a line index, one per line of COMMANDS_FILE); INSTRUCTIONS, one count per
# line, as `instructions` gives them.
interleaved_report() {
  awk -v bases="$3" -v counts="${4:-}" '
    function sortv(a, n,   i, j, t) { for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t } }
    function pct(a, n, p) { return a[int((n - 1) * p + 1.5) > n ? n : int((n - 1) * p + 1.5)] }
    FNR == NR { name[FNR - 1] = $0; commands = FNR; next }
    { wall[$1, $2] = $3; cpu[$1, $2] = $4; if ($1 + 1 > rounds) rounds = $1 + 1 }
    END {
      nb = split(bases, base, " "); nc = split(counts, count, " ")
      for (c = 0; c < commands; c++) {
        b = base[c + 1]
        for (r = 0; r < rounds; r++) { w[r + 1] = wall[r, c]; q[r + 1] = wall[r, c] / wall[r, b]
          u[r + 1] = cpu[r, b] > 0 ? cpu[r, c] / cpu[r, b] : 0 }
        sortv(w, rounds); sortv(q, rounds); sortv(u, rounds)
        ins = count[c + 1]; insb = count[b + 1]
        printf "%s|%.3f|%.2f|%.2f|%.2f|%.2f|%s|%s\n", name[c], pct(w, rounds, 0.5) / 1e6, pct(q, rounds, 0.5),
               pct(q, rounds, 0.1), pct(q, rounds, 0.9), pct(u, rounds, 0.5), ins == "" ? "-" : ins,
               (ins == "" || ins == "-" || insb + 0 == 0) ? "-" : sprintf("%.2f", ins / insb)
      }
    }' "$1" "$2"
}

# write_pr_records DIR: 1,000 PR records in DIR, three in four of them open,
# in the daemon's layout (o/r#1 to o/r#1000).
write_pr_records() {
  local record n state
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
    printf "$record" "$n" "$state" "$n" "$n" >"$1/o__r__$n.json"
  done
}
