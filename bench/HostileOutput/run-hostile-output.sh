#!/usr/bin/env bash
# Peak memory and time until idle of Kelvo Shell printing each hostile output with `cat` in its
# local shell, on both drawing paths, on a private Xvfb.
#   bench/HostileOutput/run-hostile-output.sh [build folder]
# The time runs from typing the case's command to the start of the first idle second, so it
# includes typing two commands; compare a case with the plain-lines case of the same run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
app=$build/apps/kelvo-shell/kelvo-shell
for drawing in cpu gpu; do
  "$here/../../tests/e2e/hostile-output-e2e.sh" "$app" "$drawing" report
done
