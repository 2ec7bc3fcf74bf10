#!/usr/bin/env bash
# Key press to painted echo of Kelvo Shell on both drawing paths, on a private Xvfb.
#   bench/EchoLatency/run-echo-latency.sh [build folder] [-- other terminal's command line...]
# Another terminal given after "--" is measured the same way; it should run echo-shell.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
shift || true
[[ "${1:-}" == "--" ]] && shift
tool=$build/bench/echo-latency
app=$build/apps/kelvo-shell/kelvo-shell
home=$(mktemp -d)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$home"' EXIT
sleep 1
export DISPLAY=$display HOME=$home XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache XDG_DATA_HOME=$home/data
export SHELL=$here/echo-shell.sh
echo "kelvo-shell (GPU path):"
"$tool" -- "$app"
echo "kelvo-shell (QPainter, TERVEX_FORCE_CPU_RENDERING=1):"
TERVEX_FORCE_CPU_RENDERING=1 "$tool" -- "$app"
if [[ $# -gt 0 ]]; then
  echo "$*:"
  "$tool" -- "$@"
fi
