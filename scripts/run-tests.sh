#!/usr/bin/env bash
# Runs every test through CTest in the given build folder.
set -euo pipefail
build=$1; jobs=$2; shift 2
cd "$build"
# Views are tested without a display.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
exec ctest --output-on-failure -j "$jobs" "$@"
