#!/usr/bin/env bash
# Start-up of the short-lived commands against a C program that prints one
# line, interleaved: each command runs once per round (ROUNDS rounds, default
# 500, after 20 rounds of warm-up), so a drift of the machine's load touches
# all alike. For each command: the median wall time, the median over the
# rounds of its ratio to the baseline's run of the same round with the
# spread (10th to 90th percentile), the CPU ratio, and the instructions of
# one run (valgrind) with their ratio. Commands that read standard input
# have it fed from a file, and so has the baseline they are compared with.
# `list`, whose 1,000 file reads would slow whichever command follows it in
# a round, has its own benchmark (bench/list).
# Goals: `state` at most 1.5 times the baseline; the hook of every agent at
# most 1.3 times its baseline for an allowed command and 1.6 times for a
# refused one.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-release}
rounds=${ROUNDS:-500}
. "$root/bench/common.sh"
# The release folder is shared with install.sh, which leaves the benchmark
# helpers off: turn them on here.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_TESTS=OFF -DVANTLE_BENCH=ON >/dev/null
nice ninja -C "$build" -j6 vantle hello_c stdin_from interleave >/dev/null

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
write_pr_records "$VANTLE_HOME/prs"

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

hello=$build/bench/hello_c
# Each line: the command, its baseline's line (0: hello world; 1: hello
# world with a standard input) and its goal ("-": none).
{
  echo "$hello|0|-"
  echo "<$tmp/allowed.json $hello|1|-"
  echo "$vantle --version|0|-"
  echo "$vantle state o/r#1|0|1.5"
  echo "<$tmp/allowed.json $vantle hook claude|1|1.3"
  echo "<$tmp/allowed-loop.json $vantle hook claude|1|1.3"
  echo "<$tmp/refused.json $vantle hook claude|1|1.6"
  echo "<$tmp/refused-loop.json $vantle hook claude|1|1.6"
  for agent in "${agents[@]}"; do
    echo "<$tmp/$agent-allowed.json $vantle hook $agent|1|1.3"
    echo "<$tmp/$agent-refused.json $vantle hook $agent|1|1.6"
  done
} >"$tmp/plan"
cut -d'|' -f1 "$tmp/plan" >"$tmp/commands"
bases=$(cut -d'|' -f2 "$tmp/plan" | tr '\n' ' ')
"$build/bench/interleave" "$tmp/commands" "$rounds" 20 >"$tmp/runs"
counts=""
while IFS= read -r line; do counts+="$(instructions "$line") "; done <"$tmp/commands"
echo "$rounds interleaved rounds; ratios are medians of the per-round ratio to the baseline"
printf '%-44s %9s %6s %11s %6s %12s %6s %s\n' command "median ms" ratio "p10-p90" "CPU" instructions ratio goal
interleaved_report "$tmp/commands" "$tmp/runs" "$bases" "$counts" | paste -d'|' - <(cut -d'|' -f3 "$tmp/plan") |
  sed -e "s|$build/||g" -e "s|$tmp/||g" |
  awk -F'|' '{ goal = $9 == "-" ? "" : sprintf("<= %s %s", $9, $3 <= $9 ? "met" : "NOT met")
               if ($9 != "-" && $3 > $9) missed++
               printf "%-44s %9s %6s %11s %6s %12s %6s %s\n", $1, $2, $3, $4 "-" $5, $6, $7, $8, goal }
             END { printf "goals: %s\n", missed ? missed " NOT met" : "all met" }'
