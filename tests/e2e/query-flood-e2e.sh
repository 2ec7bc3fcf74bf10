#!/usr/bin/env bash
# A program in the local shell floods the terminal with queries (60,000 each of CPR, DA, DA2,
# OSC 10 and DECRQM, printed by cat); the user's Ctrl+C and a command typed after it must run
# within the live-wait limit. Twice in one run, in bash, whose line editor reads every reply
# that reaches it.
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
require_tools Xvfb xdotool python3

make_work kelvo-e2e-flood
fail_logs=app
start_display
make_fresh_home
python3 -c "import sys; sys.stdout.buffer.write(b'\x1b[6n\x1b[c\x1b[>c\x1b]10;?\x07\x1b[?1\$p' * 60000)" >"$work/flood"
"${fresh_home[@]}" SHELL=/bin/bash "$app" >"$work/app.log" 2>&1 &
app_pid=$!

wait_for 'window=$(xdotool search --onlyvisible --pid "$app_pid" --name "^Kelvo Shell$" 2>/dev/null | head -n1); [ -n "$window" ]' \
  || fail "no main window"
wait_for 'shell_pid=$(app_shell "$app_pid"); [ -n "$shell_pid" ]' || fail "the local shell did not start"
xdotool windowfocus --sync "$window"

for round in 1 2; do
  xdotool type --delay 10 "cat '$work/flood'"
  xdotool key Return
  sleep 0.5
  # Replies to what the GUI still parses may reach the shell between the keys of the first try.
  retry_until "xdotool key ctrl+c; xdotool type --delay 10 \"touch '$work/ran-$round'\"; xdotool key Return" \
    '[ -e "$work/ran-$round" ]' 5 || fail "round $round: no command typed after Ctrl+C ran"
done

quit_app
echo "PASS"
