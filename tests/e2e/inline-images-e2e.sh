#!/usr/bin/env bash
# A program in the local shell prints a sixel line plot of 1600 x 900 pixels on a transparent
# canvas and a red kitty image, then sends the kitty image again under its id in blue: the plot
# shows, and the placed image turns blue with nothing else drawn. Twice in one run. The second
# argument picks the drawing path: "gpu" (the default) or "cpu".
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
pick_drawing "${2:-}"
images="$(cd "$(dirname "$0")" && pwd)/inline-images.py"
require_tools Xvfb xdotool xwd convert /usr/bin/python3

make_work kelvo-images
fail_logs=app
start_display
make_fresh_home
"${fresh_home[@]}" ${force_cpu:+TERVEX_FORCE_CPU_RENDERING=1} "$app" >"$work/app.log" 2>&1 &
app_pid=$!

await_main_window
wait_for 'shell_pid=$(pgrep -P "$app_pid" | head -n1); [ -n "$shell_pid" ]' || fail "the local shell did not start"
xdotool windowfocus --sync "$window"

# The pure red, green and blue pixels of the window as it shows now.
colours() {
  xwd -id "$window" -silent | convert xwd:- ppm:"$work/shot.ppm" && /usr/bin/python3 "$images" count "$work/shot.ppm"
}
shows() {
  read -r red green blue < <(colours) && eval "$1"
}

for round in 1 2; do
  xdotool type --delay 10 "clear; /usr/bin/python3 '$images' show"
  xdotool key Return
  wait_for 'shows "[ \$green -gt 2000 ] && [ \$red -gt 1000 ]"' \
    || fail "round $round: the plot or the kitty image did not show ($(colours))"
  xdotool type --delay 10 "/usr/bin/python3 '$images' again"
  xdotool key Return
  wait_for 'shows "[ \$blue -gt 1000 ] && [ \$red -lt 50 ]"' \
    || fail "round $round: the kitty image sent again was not drawn anew ($(colours))"
  shows '[ $green -gt 2000 ]' || fail "round $round: the plot went ($(colours))"
done

quit_app
echo "PASS"
