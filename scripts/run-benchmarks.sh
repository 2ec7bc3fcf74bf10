#!/usr/bin/env bash
# Runs every benchmark binary of the build folder; extra arguments go to each.
set -euo pipefail
build=$1; shift
found=0
for b in "$build"/bench/*-bench; do
  [[ -x "$b" ]] || continue
  found=1
  echo "== $(basename "$b")"
  "$b" "$@"
done
[[ $found -eq 1 ]] || echo "no benchmarks built"
