#!/usr/bin/env bash
# Start-up of the short-lived commands against a C program that prints one
# line, measured in one hyperfine run. Prints each command's median and its
# ratio to the baseline's median. Commands that read standard input run
# through stdin_from, and so does a second baseline they are compared with.
# Goals: `state` at most 1.5 times the baseline; `list` over 1,000 records at
# most 25 ms; the hook of every agent at most 1.3 times its baseline for an
# allowed command and 1.6 times for a refused one.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-release}
command -v hyperfine >/dev/null 2>&1 || bash "$root/scripts/deps.sh" --dev
# The release folder is shared with install.sh, which leaves the benchmark
# helpers off: turn them on here.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_TESTS=OFF -DVANTLE_BENCH=ON >/dev/null
ninja -C "$build" vantle hello_c stdin_from >/dev/null

tmp=$(mktemp -d)
# A live process for daemon.json's pid, so that the hook finds a healthy
# daemon and really checks the commands.
sleep 3600 &
live=$!
trap 'kill $live 2>/dev/null; rm -rf "$tmp"' EXIT
export VANTLE_HOME=$tmp/state VANTLE_CONFIG=$tmp/config.toml HOME=$tmp
vantle=$build/vantle
feed=$build/bench/stdin_from

# 1,000 PR records, three in four of them open; o/r#1 is the one `state` shows.
mkdir -p "$VANTLE_HOME/prs"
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
  printf "$record" "$n" "$state" "$n" "$n" >"$VANTLE_HOME/prs/o__r__$n.json"
done

mkdir -p "$tmp/state"
now=$(date +%s)
printf '{"last_poll_done": %s, "last_poll_ok": %s, "pid": %s}' "$now" "$now" "$live" >"$tmp/state/daemon.json"
bash_call() { printf '{"session_id":"s","tool_name":"Bash","tool_input":{"command":"%s"}}' "$1"; }
bash_call 'gh pr view 12 --json state,mergeable' >"$tmp/allowed.json"
bash_call 'while ! curl -sf localhost:8080/health; do sleep 1; done' >"$tmp/allowed-loop.json"
bash_call 'gh pr checks 12 --watch' >"$tmp/refused.json"
bash_call 'while true; do gh pr checks 12; sleep 30; done' >"$tmp/refused-loop.json"
# The other agents: a one-off read and a polling loop, each in the shape
# that agent sends.
agent_call() { # agent command
  case $1 in
  codex) printf '{"session_id":"s","turn_id":"t","tool_name":"Bash","tool_input":{"command":"%s"}}' "$2" ;;
  gemini | qwen) printf '{"session_id":"s","tool_name":"run_shell_command","tool_input":{"command":"%s"}}' "$2" ;;
  copilot) printf '{"cwd":"/w","toolName":"bash","toolArgs":"{\\"command\\":\\"%s\\"}"}' "$2" ;;
  cursor) printf '{"hook_event_name":"beforeShellExecution","command":"%s","cwd":"/w"}' "$2" ;;
  opencode) printf '{"tool":"bash","args":{"command":"%s"}}' "$2" ;;
  esac
}
agents=(codex gemini copilot cursor qwen opencode)
for agent in "${agents[@]}"; do
  agent_call "$agent" 'gh pr view 12 --json state,mergeable' >"$tmp/$agent-allowed.json"
  agent_call "$agent" 'while true; do gh pr checks 12; sleep 30; done' >"$tmp/$agent-refused.json"
done
# Each hook call must be answered as intended, or the figures mean nothing.
[ -z "$("$feed" "$tmp/allowed.json" "$vantle" hook claude)" ]
[ -z "$("$feed" "$tmp/allowed-loop.json" "$vantle" hook claude)" ]
"$feed" "$tmp/refused.json" "$vantle" hook claude | grep -q '"deny"'
"$feed" "$tmp/refused-loop.json" "$vantle" hook claude | grep -q '"deny"'
for agent in "${agents[@]}"; do
  allowed=$("$feed" "$tmp/$agent-allowed.json" "$vantle" hook "$agent")
  [ -z "$allowed" ] || [ "$allowed" = '{"permission":"allow"}' ]
  "$feed" "$tmp/$agent-refused.json" "$vantle" hook "$agent" | grep -q '"deny"'
done

commands=(
  "$build/bench/hello_c"
  "$vantle --version"
  "$feed $tmp/allowed.json $build/bench/hello_c"
  "$feed $tmp/allowed.json $vantle hook claude"
  "$feed $tmp/allowed-loop.json $vantle hook claude"
  "$feed $tmp/refused.json $vantle hook claude"
  "$feed $tmp/refused-loop.json $vantle hook claude"
  "$vantle state o/r#1"
  "$vantle list"
)
for agent in "${agents[@]}"; do
  commands+=("$feed $tmp/$agent-allowed.json $vantle hook $agent" "$feed $tmp/$agent-refused.json $vantle hook $agent")
done
hyperfine -N --style basic --warmup 50 --runs "${RUNS:-300}" --export-csv "$tmp/result.csv" "${commands[@]}" >/dev/null
# Columns: command, mean, stddev, median, user, system, min, max. The CPU
# time (user + system, mean) is printed too: on a busy machine it says more
# than the wall-clock median, which then mostly measures the wait for a core.
awk -F, -v feed="$feed" 'NR == 2 { base = $4; cbase = $5 + $6 }
         NR >= 2 && index($1, feed) == 1 && !fed { fed = $4; cfed = $5 + $6 }
         NR >= 2 { fedrow = index($1, feed) == 1; b = fedrow ? fed : base; cb = fedrow ? cfed : cbase
                   printf "%-50s median %6.3f ms ratio %.2f   cpu %6.3f ms ratio %.2f\n",
                          $1, $4 * 1000, $4 / b, ($5 + $6) * 1000, ($5 + $6) / cb }' "$tmp/result.csv" |
  sed -e "s|$build/||g" -e "s|$tmp/||g" -e "s|bench/stdin_from |< |"
