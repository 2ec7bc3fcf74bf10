#!/usr/bin/env bash
# Opens a second and a third main window with Ctrl+Shift+N, each with a local shell of its own
# that runs what is typed into it; closing the windows one by one ends the application with the
# last of them.
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
require_tools Xvfb xdotool

make_work kelvo-e2e-windows
fail_logs=app
start_display
make_fresh_home
"${fresh_home[@]}" "$app" >"$work/app.log" 2>&1 &
app_pid=$!

main_windows() { xdotool search --onlyvisible --pid "$app_pid" --name "^Kelvo Shell$" 2>/dev/null | sort || true; }
shells() { pgrep -c -P "$app_pid" || true; }

wait_for '[ "$(main_windows | wc -l)" -eq 1 ]' || fail "no main window"
wait_for '[ "$(shells)" -eq 1 ]' || fail "the first window's shell did not start"
known=$(main_windows)
for round in 1 2; do
  xdotool windowfocus --sync "$(echo "$known" | tail -n1)"
  xdotool key ctrl+shift+n
  wait_for '[ "$(main_windows | wc -l)" -eq $((round + 1)) ]' || fail "round $round: no new window"
  wait_for '[ "$(shells)" -eq $((round + 1)) ]' || fail "round $round: the new window's shell did not start"
  window=$(comm -13 <(echo "$known") <(main_windows) | head -n1)
  [ -n "$window" ] || fail "round $round: the new window is not told apart"
  known=$(main_windows)
  xdotool windowfocus --sync "$window"
  xdotool type --delay 10 "touch '$work/made-in-window-$round'"
  xdotool key Return
  wait_for '[ -e "$work/made-in-window-$round" ]' || fail "round $round: the command typed in the new window did not run"
done

for left in 2 1; do
  xdotool windowfocus --sync "$(main_windows | head -n1)"
  xdotool key ctrl+shift+q
  wait_for '[ "$(main_windows | wc -l)" -eq $left ]' || fail "closing a window left $(main_windows | wc -l) open"
  kill -0 "$app_pid" 2>/dev/null || fail "the application ended with windows still open"
done
xdotool windowfocus --sync "$(main_windows | head -n1)"
quit_app
echo "PASS"
