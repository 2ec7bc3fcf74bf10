#!/usr/bin/env bash
# Start-up of Kelvo Shell to its shell's first output painted, on a private Xvfb, with a fresh
# home each run and no session bus (as on a machine where none runs yet).
#   bench/StartUp/run-start-up.sh [build folder] [runs] [-- other command line...]
# Another terminal (or another build of kelvo-shell) given after "--" is measured the same way,
# run by run in turn with this build's; it should run marker-shell.sh as its shell.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
runs=${2:-7}
shift $(( $# < 2 ? $# : 2 ))
[[ "${1:-}" == "--" ]] && shift
tool=$build/bench/start-up
app=$build/apps/kelvo-shell/kelvo-shell
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
sleep 1
export DISPLAY=$display SHELL=$here/marker-shell.sh
unset DBUS_SESSION_BUS_ADDRESS
if [[ $# -gt 0 ]]; then
  "$tool" --runs "$runs" -- "$app" -- "$@"
else
  "$tool" --runs "$runs" -- "$app"
fi
