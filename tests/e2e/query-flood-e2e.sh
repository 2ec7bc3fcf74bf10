#!/usr/bin/env bash
# A program in the local shell floods the terminal with queries (60,000 each of CPR, DA, DA2,
# OSC 10 and DECRQM, printed by cat); the user's Ctrl+C and the one command typed after it must
# run as typed, with no reply among its keys. Twice in one run, in bash, whose line editor reads
# every reply that reaches it. The second argument picks the drawing: "gpu" or "cpu". Each round
# prints how long after its Return the command ran.
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
drawing=${2:-gpu}
require_tools Xvfb xdotool python3

make_work kelvo-e2e-flood
fail_logs=app
start_display
make_fresh_home
choose_drawing "$drawing"
python3 -c "import sys; sys.stdout.buffer.write(b'\x1b[6n\x1b[c\x1b[>c\x1b]10;?\x07\x1b[?2026\$p' * 60000)" >"$work/flood"
"${fresh_home[@]}" "${drawing_env[@]}" SHELL=/bin/bash "$app" >"$work/app.log" 2>&1 &
app_pid=$!

await_main_window
wait_for 'shell_pid=$(app_shell "$app_pid"); [ -n "$shell_pid" ]' || fail "the local shell did not start"
xdotool windowfocus --sync "$window"
check_drawing "$drawing"

for round in 1 2; do
  xdotool type --delay 10 "cat '$work/flood'"
  xdotool key Return
  # The replies to what the GUI still parses must not reach the shell among the next keys.
  sleep 0.5
  xdotool key ctrl+c
  xdotool type --delay 10 "touch '$work/ran-$round'"
  xdotool key Return
  typed=$EPOCHREALTIME
  wait_for '[ -e "$work/ran-$round" ]' || fail "round $round: the command typed after Ctrl+C did not run as typed"
  echo "round $round ($drawing): ran $(awk -v a="$EPOCHREALTIME" -v b="$typed" 'BEGIN {printf "%.1f", a - b}') s after its Return"
done

quit_app
echo "PASS"
