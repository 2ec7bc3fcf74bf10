#!/usr/bin/env bash
# A program in the local shell asks the terminal for kitty images in plain files, as output from
# a host reached over ssh there could: a missing file, a text file at two offsets and a PNG
# image. Only the image may answer otherwise than the missing file, so output learns neither
# which paths exist nor how long a file is. Twice in one run, the shell taking the next command.
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
require_tools Xvfb xdotool python3

make_work kelvo-kitty-files
fail_logs="app probe"
start_display
make_fresh_home
"${fresh_home[@]}" "$app" >"$work/app.log" 2>&1 &
app_pid=$!

await_main_window
wait_for 'shell_pid=$(pgrep -P "$app_pid" | head -n1); [ -n "$shell_pid" ]' || fail "the local shell did not start"
xdotool windowfocus --sync "$window"

probe=$(cd "$(dirname "$0")" && pwd)/kitty-file-probe.py
expected=$'EINVAL: bad path\nEINVAL: bad path\nEINVAL: bad path\nEINVAL: bad path\nOK'
for round in 1 2; do
  mkdir -p "$work/files-$round"
  xdotool type --delay 10 "python3 '$probe' '$work/answers-$round' '$work/files-$round' 2>'$work/probe.log'; touch '$work/after-$round'"
  xdotool key Return
  wait_for '[ -e "$work/after-$round" ]' || fail "round $round: the shell did not finish the probe"
  answers=$(cat "$work/answers-$round" 2>/dev/null || true)
  [ "$answers" = "$expected" ] || fail "round $round: the answers tell files apart:"$'\n'"$answers"
done

quit_app
echo "PASS"
