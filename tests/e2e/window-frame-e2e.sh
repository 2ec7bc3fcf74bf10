#!/usr/bin/env bash
# Sizes and moves the main window, quits, and starts the application again in the same home,
# twice in one run: each start opens the window as large as, and where, the last run left it.
# A fresh home opens at the default size.
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
require_tools Xvfb xdotool

make_work kelvo-e2e-window-frame
fail_logs=app
start_display
make_fresh_home

start_app() {
  "${fresh_home[@]}" "$app" >>"$work/app.log" 2>&1 &
  app_pid=$!
  await_main_window
}

# "X Y WIDTH HEIGHT" of the main window.
frame() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  echo "$X $Y $WIDTH $HEIGHT"
}

start_app
wait_for '[ "$(frame | cut -d" " -f3-)" = "1220 780" ]' 10 || fail "a fresh home opened at $(frame), not 1220x780"
for left in "60 40 1400 880" "150 90 1100 700"; do
  read -r x y width height <<<"$left"
  xdotool windowsize --sync "$window" "$width" "$height"
  xdotool windowmove --sync "$window" "$x" "$y"
  wait_for '[ "$(frame)" = "$left" ]' 10 || fail "the window did not take $left: $(frame)"
  xdotool windowfocus --sync "$window"
  quit_app
  start_app
  wait_for '[ "$(frame)" = "$left" ]' 10 || fail "left at $left, the window came back at $(frame)"
done
xdotool windowfocus --sync "$window"
quit_app
echo "PASS"
