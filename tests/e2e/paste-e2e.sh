#!/usr/bin/env bash
# A program in the local shell (bash, bracketed paste on) puts text on the clipboard with OSC 52
# whose bracketed-paste markers nest, so that taking one out joins another; an ordinary paste of
# that text must leave the command in it on the line, not run it. Twice in one run, with the end
# marker nested and then the start marker.
set -euo pipefail
. "$(dirname "$0")/e2e-common.sh"
app=$1
require_tools Xvfb xdotool base64 bash

make_work kelvo-paste
fail_logs=app
start_display
make_fresh_home
printf 'set enable-bracketed-paste on\n' >"$work/home/.inputrc"
"${fresh_home[@]}" SHELL=/bin/bash "$app" >"$work/app.log" 2>&1 &
app_pid=$!

await_main_window
wait_for 'shell_pid=$(app_shell "$app_pid"); [ -n "$shell_pid" ]' || fail "the local shell did not start"
xdotool windowfocus --sync "$window"

nested=('\033[20\033[201~1~' '\033[20\033[200~1~')
for round in 1 2; do
  payload=$(printf "${nested[round - 1]}touch %s/ran-%s\r" "$work" "$round" | base64 -w0)
  # The status request after the clipboard write is answered once the application has read the
  # write, so the clipboard holds the text when the shell makes the file.
  xdotool type --delay 10 "printf '\\033]52;c;%s\\007\\033[5n' $payload; read -rsd n; touch '$work/copied-$round'"
  xdotool key Return
  wait_for '[ -e "$work/copied-$round" ]' || fail "round $round: the shell did not write the clipboard"
  xdotool key ctrl+shift+v
  # Control-U empties the line the paste left; the next command shows the paste was read.
  xdotool key ctrl+u
  xdotool type --delay 10 "touch '$work/after-$round'"
  xdotool key Return
  wait_for '[ -e "$work/after-$round" ] || [ -e "$work/ran-$round" ]' || fail "round $round: the shell took no line"
  [ -e "$work/ran-$round" ] && fail "round $round: the pasted text ran its command"
done

quit_app
echo "PASS"
