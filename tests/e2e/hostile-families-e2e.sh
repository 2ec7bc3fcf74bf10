#!/usr/bin/env bash
# A MiB of output whose cost a hostile host picks by its shape (make-hostile-families.py: kitty
# children of one image, checksums of the whole screen, scrolls and edits with huge counts,
# resets...), printed with `cat` in the local shell of a window of 306 x 102 cells over a screen
# filled first. The second argument picks the drawing: "gpu" or "cpu".
#
# Checked: after the kitty children and the checksums, twice each, the command typed as cat ends
# and the one typed once the application is idle again both run.
#
# With a third argument "report" (the families to run may follow, all by default), each family
# runs once in an application of its own and a line tells the seconds from the Return of `cat`
# to the start of the first idle second, the resident peak (VmHWM), the highest PSS read every
# tenth of a second, and whether the command typed once idle ran; nothing is asserted on time.
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
drawing=${2:-gpu}
report=${3:-}
shift $(($# < 3 ? $# : 3))
require_tools Xvfb xdotool python3

make_work kelvo-e2e-families
fail_logs=app
mkdir -p "$work/corpus"
all_families=$(python3 "$(dirname "$0")/make-hostile-families.py" "$work/corpus" 306 102)
screen_size=3840x2400 start_display

# The window's size once it held 306 x 102 cells, for the applications started after the first.
fitted=""
start_sized_app() {
  rm -rf "$work/home" "$work/run"
  start_app_with_local_shell "$app" "$drawing"
  check_drawing "$drawing"
  if [ -n "$fitted" ]; then
    xdotool windowsize --sync "$window" $fitted
    read_grid
  fi
  if [ "${cols:-}x${rows:-}" != 306x102 ]; then
    size_grid 306 102
    eval "$(xdotool getwindowgeometry --shell "$window")"
    fitted="$WIDTH $HEIGHT"
  fi
}

pss_peak_kib=0
sample_pss() {
  local pss
  pss=$(awk '/^Pss:/ {print $2}' "/proc/$app_pid/smaps_rollup")
  [ "$pss" -le "$pss_peak_kib" ] || pss_peak_kib=$pss
}

# Prints $2 with `cat` after the filled screen, as run $1; sets started to the time of its Return.
print_family() {
  wait_until_idle || fail "not idle before $2"
  echo 5 >"/proc/$app_pid/clear_refs"
  pss_peak_kib=0
  printed=$work/printed-$1
  type_line "cat '$work/corpus/filled' '$work/corpus/$2'; touch '$printed'"
  started=$EPOCHREALTIME
  wait_for 'sample_pss; [ -e "$printed" ]' || fail "$2: cat did not finish"
}

# Types a command and answers whether it ran, waiting the live-wait limit at most.
typed_command_runs() {
  ran=$work/ran-$1
  type_line "touch '$ran'"
  wait_for '[ -e "$ran" ]'
}

if [ -n "$report" ]; then
  # Some families took close to a minute before their view-side costs were bounded.
  live_wait_limit=600
  run=0
  for name in ${*:-$all_families}; do
    [ -e "$work/corpus/$name" ] || fail "no family named $name"
    run=$((run + 1))
    start_sized_app
    print_family "$run" "$name"
    wait_until_idle sample_pss || fail "$name: the application did not go idle again"
    answer=no
    live_wait_limit=60 typed_command_runs "$run" && answer=yes
    printf '%-26s %-4s idle after %6.2f s  peak RSS %5d MiB  PSS %5d MiB  next command ran: %s\n' "$name" "$drawing" \
      "$(awk -v a="$idle_window_start" -v b="$started" 'BEGIN {print a - b}')" \
      $(($(awk '/^VmHWM:/ {print $2}' "/proc/$app_pid/status") / 1024)) $((pss_peak_kib / 1024)) "$answer"
    quit_app
  done
  exit 0
fi

start_sized_app
run=0
for round in 1 2; do
  for name in kitty-children decrqcra; do
    run=$((run + 1))
    print_family "$run" "$name"
    typed_command_runs "$run-as-cat-ends" || fail "round $round: the command typed as cat of $name ended did not run"
    wait_until_idle || fail "round $round: the application did not go idle after $name"
    typed_command_runs "$run-once-idle" || fail "round $round: the command typed once idle after $name did not run"
    echo "round $round ($drawing): both commands typed after $name ran"
    # Forgets the images and clears the screen for the next family.
    type_line "printf '\\033c'"
  done
done
quit_app
echo "PASS"
