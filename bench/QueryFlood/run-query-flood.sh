#!/usr/bin/env bash
# A program that floods the terminal with queries, then the user's Ctrl+C and a typed command
# (both typed again every 5 s until the command runs): the seconds from the first Ctrl+C until
# the command has run, in the application on a private Xvfb.
#   bench/QueryFlood/run-query-flood.sh [build folder or kelvo-shell] [queries of each kind]
# The flood is 60,000 each (unless given) of CPR, DA, DA2, OSC 10 and DECRQM, printed by cat.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
target=${1:-$here/../../build}
count=${2:-60000}
app=$target
[ -d "$target" ] && app=$target/apps/kelvo-shell/kelvo-shell
limit=600
work=$(mktemp -d /tmp/query-flood-XXXXXX)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp 2>/dev/null &
xvfb=$!
app_pid=""
trap 'kill $app_pid $xvfb 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export DISPLAY=$display HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=xcb SHELL=/bin/bash
unset DBUS_SESSION_BUS_ADDRESS
python3 -c "import sys; sys.stdout.buffer.write(b'\x1b[6n\x1b[c\x1b[>c\x1b]10;?\x07\x1b[?1\$p' * $count)" >"$work/flood"

wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for 'window=$(xdotool search --onlyvisible --pid "$app_pid" --name "^Kelvo Shell$" 2>/dev/null | head -n1); [ -n "$window" ]' 90 \
  || { echo "no main window"; exit 1; }
# The application's first child that is not its short-lived GL probe: its local shell.
app_shell() { ps -o pid=,args= --ppid "$1" 2>/dev/null | awk '!/--tervex-gl-probe/ {print $1; exit}'; }
wait_for 'shell=$(app_shell "$app_pid"); [ -n "$shell" ]' 90 || { echo "no shell"; exit 1; }
sleep 2
xdotool windowfocus --sync "$window"
xdotool type --delay 20 "cat '$work/flood'"
xdotool key Return
wait_for 'pgrep -x cat -P "$shell" >/dev/null || [ -n "$(pgrep -P "$shell")" ]' 10 || true
sleep 0.5
# Ctrl+C and the command, typed again every 5 s until the command has run.
start=$(date +%s.%N)
tries=0
until [ -e "$work/ran" ] || [ "$SECONDS" -gt "$limit" ]; do
  tries=$((tries + 1))
  xdotool key ctrl+c
  xdotool type --delay 20 "touch '$work/ran'"
  xdotool key Return
  wait_for '[ -e "$work/ran" ]' 5 || true
done
if [ -e "$work/ran" ]; then
  end=$(date +%s.%N)
  echo "flood of $count x 5 queries: the command ran $(echo "$end - $start" | bc) s after the first Ctrl+C, typed $tries times"
else
  echo "flood of $count x 5 queries: the command had not run $limit s after Ctrl+C ($tries tries)"
fi
ps -o rss= -p "$app_pid" | awk '{ printf "application resident memory at the end: %.0f MB\n", $1 / 1024 }'
