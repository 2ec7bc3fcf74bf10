#!/usr/bin/env bash
# Starts the built application on its own X display with a fresh home, types a command into
# its local shell and checks that the command ran; closing the window must leave no process
# behind. The second argument says how the terminal must be drawn: "gpu" (the default; where
# the display has no GL 3.3 the application says so and draws with QPainter) or "cpu", forced by
# TERVEX_FORCE_CPU_RENDERING=1.
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
pick_drawing "${2:-}"
require_tools Xvfb xdotool

make_work kelvo-e2e
fail_logs=app
start_display
make_fresh_home
"${fresh_home[@]}" QT_LOGGING_RULES="tervex.gpu.debug=true" ${force_cpu:+TERVEX_FORCE_CPU_RENDERING=1} "$app" >"$work/app.log" 2>&1 &
app_pid=$!

await_main_window
wait_for 'shell_pid=$(app_shell "$app_pid"); [ -n "$shell_pid" ]' || fail "the local shell did not start"

xdotool windowfocus --sync "$window"
xdotool type --delay 10 "touch '$work/made-by-the-shell'"
xdotool key Return
wait_for '[ -e "$work/made-by-the-shell" ]' || fail "the typed command did not run"

gpu_frame="GPU renderer presented its first frame"
if [ "$drawing" = cpu ]; then
  grep -q "$gpu_frame" "$work/app.log" && fail "the GPU path drew although the CPU path was forced"
elif ! grep -q "Terminal drawn with QPainter" "$work/app.log"; then
  wait_for 'grep -q "$gpu_frame" "$work/app.log"' || fail "the terminal was not drawn by the GPU path"
else
  echo "note: $(grep -m1 "Terminal drawn with QPainter" "$work/app.log")"
fi

quit_app
# The shell hears the hang-up as the application ends, and ends soon after it.
wait_for '! kill -0 "$shell_pid" 2>/dev/null' || fail "the shell $shell_pid outlived the application"
echo "PASS"
