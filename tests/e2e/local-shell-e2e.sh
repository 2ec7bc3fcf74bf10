#!/usr/bin/env bash
# Starts the built application on its own X display with a fresh home, types a command into
# its local shell and checks that the command ran; closing the window must leave no process
# behind. The second argument says how the terminal must be drawn: "gpu" (the default; where
# the display has no GL 3.3 the application says so and draws with QPainter) or "cpu", forced by
# TERVEX_FORCE_CPU_RENDERING=1.
set -euo pipefail
app=$1
drawing=${2:-gpu}
force_cpu=""
[ "$drawing" = cpu ] && force_cpu=1
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d /tmp/kelvo-e2e-XXXXXX)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; [ -f "$work/app.log" ] && cat "$work/app.log"; exit 1; }

# Waits up to 10 s for a condition.
wait_for() {
  for _ in $(seq 100); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}

Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
wait_for '[ -s "$work/display" ]' || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
env -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run" \
  QT_QPA_PLATFORM=xcb SHELL=/bin/sh QT_LOGGING_RULES="tervex.gpu.debug=true" \
  ${force_cpu:+TERVEX_FORCE_CPU_RENDERING=1} "$app" >"$work/app.log" 2>&1 &
app_pid=$!

wait_for 'window=$(xdotool search --pid "$app_pid" --name "^Kelvo Shell$" 2>/dev/null | head -n1); [ -n "$window" ]' \
  || fail "no main window"
wait_for 'shell_pid=$(pgrep -P "$app_pid" | head -n1); [ -n "$shell_pid" ]' || fail "the local shell did not start"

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

xdotool key ctrl+shift+q
wait_for '! kill -0 "$app_pid" 2>/dev/null' || fail "the application did not quit after its window closed"
wait "$app_pid" || fail "the application ended with status $?"
app_pid=""
if kill -0 "$shell_pid" 2>/dev/null; then fail "the shell $shell_pid outlived the application"; fi
echo "PASS"
