#!/usr/bin/env bash
# Starts kelvo-test-host serving its shells as semantic screen states, and the built application
# on its own X display with a fresh home whose saved host and key point at it. Opens a shell tab
# and, twice in one run: types a command that prints a marked row and then more than a state
# carries, and checks that the command ran and its output is drawn; resizes the window and checks
# that the shell sees the new size and the screen still follows; scrolls back until the marked
# row, which only history pages bring back, is drawn again; returns to the bottom.
#
# The marked row is painted in a colour the renderer passes through unchanged, so grabbed frames
# tell whether it is on screen.
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
test_host=$2
seed=$3
require_tools Xvfb xdotool xwd python3 dbus-daemon gnome-keyring-daemon unshare
unshare -m sh -c 'mount -t tmpfs none /mnt' 2>/dev/null || { echo "skipped: no private mount namespace"; exit 77; }

make_work kelvo-semantic-e2e
fail_logs="host seed"
start_display

start_test_host "$test_host" --lifetime 600 --semantic
start_seeded_app "$app" "$seed"
xdotool windowfocus --sync "$window"

step() { echo "[${SECONDS}s] $*"; }

# Pixels of the window in the marked row's colour, 0xFF00FF (blue, green, red in the grab's
# 32-bit pixels). The system's interpreter starts faster than a version manager's shim.
python=$(command -v /usr/bin/python3 || command -v python3)
marked_pixels() {
  xwd -id "$window" -silent 2>/dev/null | "$python" -c '
import sys
print(sys.stdin.buffer.read().count(bytes((255, 0, 255))))'
}
marked_shown() { [ "$(marked_pixels)" -gt 200 ]; }
marked_gone() { [ "$(marked_pixels)" -lt 50 ]; }

# Typed again until its file appears: a click on the terminal gives it the keys once its tab is shown.
run_command() {
  local command=$1 made=$2
  retry_until "xdotool mousemove --window \"\$window\" 700 500 click 1; xdotool type --delay 5 \"$command\"; xdotool key Return" \
    "[ -s '$made' ]" 5
}

xdotool key ctrl+shift+k
retry_until 'xdotool key ctrl+shift+t' '[ "$(host_shells)" -gt 0 ]' 1 || fail "no shell started on the test host"

sizes=("1100 760" "900 620")
for round in 1 2; do
  step "round $round: output"
  # The marked row, then 600 lines: more than a state carries above the screen.
  run_command "printf '\\033[48;2;255;0;255m%60s\\033[0m\\n' mark$round; seq 1 600; echo done-$round > $work/printed-$round" \
    "$work/printed-$round" || fail "round $round: the typed command did not run on the host"
  wait_for marked_gone 20 || fail "round $round: the marked row is still on screen after 600 more lines"

  step "round $round: resize"
  stty_before=$(cat "$work/size-$((round - 1))" 2>/dev/null || echo none)
  read -r width height <<<"${sizes[$((round - 1))]}"
  xdotool windowsize --sync "$window" "$width" "$height"
  sleep 1
  run_command "stty size > $work/size-$round" "$work/size-$round" || fail "round $round: no command ran after the resize"
  [ "$(cat "$work/size-$round")" != "$stty_before" ] || fail "round $round: the shell did not see the new size"
  step "round $round: the shell sees $(cat "$work/size-$round")"
  run_command "echo after-resize-$round > $work/resized-$round" "$work/resized-$round" \
    || fail "round $round: the shell stopped after the resize"

  step "round $round: scrolling back"
  # Reprinted after the resize, which starts the host's screen anew.
  run_command "printf '\\033[48;2;255;0;255m%60s\\033[0m\\n' again$round; seq 1 600; echo done-$round > $work/printed-again-$round" \
    "$work/printed-again-$round" || fail "round $round: the second command did not run"
  wait_for marked_gone 20 || fail "round $round: the marked row is still on screen"
  xdotool mousemove --window "$window" 700 400
  scrolled=0
  until marked_shown; do
    [ "$scrolled" -lt 600 ] || fail "round $round: the marked row did not come back while scrolling up"
    # Fewer lines than the screen has rows between two looks.
    xdotool click --repeat 5 --delay 20 4
    scrolled=$((scrolled + 5))
    sleep 0.2
  done
  step "round $round: marked row drawn again after $scrolled wheel steps"
  # Typing returns the view to the bottom.
  run_command "echo bottom-$round > $work/bottom-$round" "$work/bottom-$round" || fail "round $round: no command ran after scrolling"
  wait_for marked_gone 20 || fail "round $round: the view did not return to the bottom"
done

quit_app
echo "PASS"
