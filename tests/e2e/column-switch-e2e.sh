#!/usr/bin/env bash
# A program in the local shell switches the column mode 100,000 times (allowed by mode 40, then
# 132 and 80 columns in turn: 1 MB printed by cat) in a window of 306 x 102 cells; the command
# typed after them must run with every key it was typed with. The second argument picks the
# drawing: "gpu" or "cpu".
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
drawing=${2:-gpu}
require_tools Xvfb xdotool python3

make_work kelvo-e2e-columns
fail_logs=app
screen_size=3840x2400 start_display
make_fresh_home
choose_drawing "$drawing"
python3 -c "import sys; sys.stdout.buffer.write(b'\x1b[?40h' + b'\x1b[?3h\x1b[?3l' * 100000)" >"$work/columns"
"${fresh_home[@]}" "${drawing_env[@]}" SHELL=/bin/bash "$app" >"$work/app.log" 2>&1 &
app_pid=$!

await_main_window
wait_for 'shell_pid=$(pgrep -P "$app_pid" | head -n1); [ -n "$shell_pid" ]' || fail "the local shell did not start"
xdotool windowfocus --sync "$window"
check_drawing "$drawing"

type_line() {
  xdotool type --delay 10 "$1"
  xdotool key Return
}

size_grid 306 102
# Twice each: the command typed while the application still goes through the switches (the
# terminal resizes and its shell hears of each), and typed once it has gone through them all.
for round in 1 2 3 4; do
  type_line "cat '$work/columns'; touch '$work/printed-$round'"
  wait_for '[ -e "$work/printed-$round" ]' || fail "round $round: cat did not finish"
  if [ $((round % 2)) = 0 ]; then
    wait_for 'is_idle' 600 || fail "round $round: the application did not go idle after the switches"
  fi
  type_line "touch '$work/ran-$round'"
  wait_for '[ -e "$work/ran-$round" ]' || fail "round $round: the command typed after the column switches lost a key"
  echo "round $round ($drawing): the command ran whole"
  # The switches left 80 columns: a change of the window's frame gives the terminal its own again.
  wait_for 'is_idle' 600 || fail "round $round: the application did not go idle after the switches"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool windowsize --sync "$window" $((WIDTH - 200)) "$HEIGHT"
  read_grid
  xdotool windowsize --sync "$window" "$WIDTH" "$HEIGHT"
  read_grid
  [ "$cols" = 306 ] || fail "round $round: the window's frame gave the terminal $cols columns"
done

quit_app
echo "PASS"
