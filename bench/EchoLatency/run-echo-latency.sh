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
settings=$XDG_CONFIG_HOME/Kelvo/"Kelvo Shell.conf"
mkdir -p "$(dirname "$settings")"
echo "kelvo-shell (default path: QPainter on a software rasteriser, else the GPU):"
"$tool" -- "$app"
# The stored preference is what lets a software rasteriser such as llvmpipe draw too.
printf '[General]\nterminal.gpuRendering=true\n' >"$settings"
echo "kelvo-shell (GPU path, terminal.gpuRendering stored on):"
QT_LOGGING_RULES="tervex.gpu.debug=true" "$tool" -- "$app" 2>"$home/gpu.log" || { cat "$home/gpu.log" >&2; exit 1; }
grep -q "GPU renderer presented its first frame" "$home/gpu.log" \
  || echo "note: the GPU path did not draw here: $(grep -m1 "Terminal drawn with QPainter" "$home/gpu.log" || true)"
rm -f "$settings"
echo "kelvo-shell (QPainter, TERVEX_FORCE_CPU_RENDERING=1):"
TERVEX_FORCE_CPU_RENDERING=1 "$tool" -- "$app"
if [[ $# -gt 0 ]]; then
  echo "$*:"
  "$tool" -- "$@"
fi
