#!/usr/bin/env bash
# On a display whose GL is a software rasteriser the terminal draws with QPainter, and the
# application asks about GL without loading the GL driver itself: once the terminal has drawn,
# runs a typed command and has said why it draws with QPainter, no driver is mapped into the
# application (a child process asked). Twice, each in a fresh application.
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
require_tools Xvfb xdotool

make_work kelvo-e2e-gl-probe
fail_logs=app
start_display
# The driver of a GL context and what it brings: Mesa's DRI or Gallium driver and LLVM.
driver_maps() { grep -E '_dri\.so|libgallium|libLLVM|swrast' "/proc/$app_pid/maps" || true; }

for run in 1 2; do
  rm -rf "$work/home" "$work/run" "$work/made-by-the-shell"
  make_fresh_home
  "${fresh_home[@]}" QT_LOGGING_RULES="tervex.gpu.debug=true" "$app" >"$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 'window=$(xdotool search --onlyvisible --pid "$app_pid" --name "^Kelvo Shell$" 2>/dev/null | head -n1); [ -n "$window" ]' \
    || fail "run $run: no main window"
  xdotool windowfocus --sync "$window"
  retry_until 'xdotool type --delay 10 "touch $work/made-by-the-shell"; xdotool key Return' '[ -e "$work/made-by-the-shell" ]' \
    || fail "run $run: the typed command did not run"
  wait_for 'grep -q "Terminal drawn with QPainter" "$work/app.log"' || fail "run $run: the terminal did not say how it draws"
  grep -q "GPU renderer presented its first frame" "$work/app.log" && fail "run $run: the GPU path drew on a software rasteriser"
  maps=$(driver_maps)
  [ -z "$maps" ] || fail "run $run: the GL driver is loaded: $maps"
  echo "run $run: $(grep -m1 "Terminal drawn with QPainter" "$work/app.log")"
  quit_app
done
echo "PASS"
