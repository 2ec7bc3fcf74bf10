#!/usr/bin/env bash
# Seconds until idle, peak memory and whether the next typed command runs, for a MiB of each kind
# of output whose cost a hostile host picks by its shape, printed with `cat` in the local shell
# of Kelvo Shell at 306 x 102 cells, on both drawing paths, on a private Xvfb.
#   bench/HostileOutput/run-hostile-families.sh [build folder] [family ...]
# The families are those of tests/e2e/make-hostile-families.py, all unless named.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
shift || true
app=$build/apps/kelvo-shell/kelvo-shell
for drawing in cpu gpu; do
  "$here/../../tests/e2e/hostile-families-e2e.sh" "$app" "$drawing" report "$@"
done
