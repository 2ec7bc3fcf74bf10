#!/usr/bin/env bash
# Prints output a hostile host could send with `cat` in the application's local shell, one case
# at a time, on its own X display. After each case the application must run the next typed
# command, go idle again (its CPU time stops growing) and stay under a peak memory bound. The
# second argument picks the drawing: "gpu" (the preference asks for it, so a software GL draws
# too) or "cpu" (TERVEX_FORCE_CPU_RENDERING=1). With a third argument "report", each case's peak
# memory and time until idle are printed; nothing is asserted on time.
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
drawing=${2:-gpu}
report=${3:-}
require_tools Xvfb xdotool python3

# The most a case may take, as the resident peak (VmHWM) in KiB.
peak_limit_kib=$((1024 * 1024))

make_work kelvo-hostile
fail_logs=app
mkdir -p "$work/corpus"
cases=$(python3 "$(dirname "$0")/make-hostile-outputs.py" "$work/corpus")
if [ -n "${HOSTILE_CASES:-}" ]; then
  for name in $HOSTILE_CASES; do
    [ -e "$work/corpus/$name" ] || fail "no hostile output named $name"
  done
  cases=$HOSTILE_CASES
fi
start_display
start_app_with_local_shell "$app" "$drawing"

peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$app_pid/status"; }
# The kernel's peak resident size starts again from the current size.
reset_peak() { echo 5 >"/proc/$app_pid/clear_refs"; }

wait_for 'is_idle' || fail "the application did not go idle after starting"
type_line "touch '$work/ready'"
wait_for '[ -e "$work/ready" ]' || fail "the first typed command did not run"
# What the application costs at rest with its caret blinking: the floor under every idle second.
if [ -n "$report" ]; then
  wait_for 'is_idle' || fail "not idle at rest"
  rest_before=$(cpu_ticks)
  sleep 10
  printf '%-26s %-4s %5.1f clock ticks a second with the caret blinking (idle is at most %d)\n' "at rest" "$drawing" \
    "$(awk -v a="$(cpu_ticks)" -v b="$rest_before" 'BEGIN {print (a - b) / 10}')" "$idle_ticks_per_second"
fi

failures=""
run=0
for name in $cases; do
  run=$((run + 1))
  wait_for 'is_idle' || fail "not idle before $name"
  reset_peak
  started=$EPOCHREALTIME
  type_line "cat '$work/corpus/$name'; touch '$work/printed-$run'"
  wait_for '[ -e "$work/printed-$run" ]' || fail "$name: cat did not finish"
  printed=$EPOCHREALTIME
  type_line "touch '$work/next-$run'"
  wait_for '[ -e "$work/next-$run" ]' || fail "$name: the next typed command did not run"
  wait_until_idle || fail "$name: the application did not go idle again"
  peak=$(peak_kib)
  # To the start of the first idle second, from typing the case (typing takes part of it) and
  # from the moment cat had written its last byte (which includes typing the next command).
  [ -n "$report" ] && printf '%-26s %-4s peak %5d MiB  idle after %6.2f s (%5.2f s after cat)\n' "$name" "$drawing" \
    $((peak / 1024)) "$(awk -v a="$idle_window_start" -v b="$started" 'BEGIN {print a - b}')" \
    "$(awk -v a="$idle_window_start" -v b="$printed" 'BEGIN {print a - b}')"
  [ "$peak" -le "$peak_limit_kib" ] || failures="$failures $name(${peak}KiB)"
  # Ends a string the case left open and resets the screen for the next one.
  type_line "printf '\\030\\033c'"
done

[ -z "$failures" ] || fail "peak memory above $((peak_limit_kib / 1024)) MiB:$failures"
if [ "$drawing" = gpu ] && ! grep -q "GPU renderer presented its first frame" "$work/app.log"; then
  echo "note: the GPU path did not draw here: $(grep -m1 "Terminal drawn with QPainter" "$work/app.log" || true)"
fi
quit_app
echo "PASS"
