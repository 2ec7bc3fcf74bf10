#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer in a build folder of
# their own and runs the unit suite (every test but the end-to-end runs of the application).
#
#   scripts/sanitize.sh [ctest argument...]     e.g. scripts/sanitize.sh -R KelvoCoreTests
#
# KELVO_SANITIZE_BUILD picks the build folder (default ./build-asan), KELVO_JOBS the parallel
# jobs, KELVO_SANITIZE_TARGETS what is built (default all; a few test binaries, with a ctest
# filter to match, make a quicker check). Every report fails its test: memory errors and undefined behaviour stop the process,
# leaks fail it at exit. The last line counts the reports that the run printed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVO_SANITIZE_BUILD:-$root/build-asan}
jobs=${KELVO_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

"$root/scripts/install-deps.sh"

# The unity build and the build type stay as shipped, so the files compile as they do for
# everyone else; frame pointers give whole stacks at a report.
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
fi
read -ra targets <<<"${KELVO_SANITIZE_TARGETS:-all}"
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# The suppressions name only third-party libraries' own leaks.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/sanitize.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

log="$build/sanitize.log"
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" -E '^e2e\.' "$@") >"$log" 2>&1 || status=$?
grep -E "tests passed|tests failed|^\s+[0-9]+ - " "$log" || true
reports=$(grep -cE "^SUMMARY: (Address|UndefinedBehavior|Leak)Sanitizer|runtime error:" "$log" || true)
echo "sanitizer reports: $reports (full output in $log)"
# LeakSanitizer's own tracer now and then crashes while it stops the threads at exit (a fault of
# the runtime, seen in the GL tests' processes): such a test fails unchecked, not with a report.
crashes=$(grep -c "LeakSanitizer has encountered a fatal error" "$log" || true)
if ((crashes != 0)); then
    echo "LeakSanitizer failed to run in $crashes test process(es), which were not checked for leaks: run them again"
fi
if ((status != 0 || reports != 0)); then
    exit 1
fi
