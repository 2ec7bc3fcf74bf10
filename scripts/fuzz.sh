#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang in their own build folder and runs one
# or all of them for a while.
#
#   scripts/fuzz.sh [TARGET|all] [SECONDS]     (default: all, 600 seconds each)
#
# TARGET is a fuzzer's name, whole or short ("replica" for kelvo-replica-fuzzer, "feed" for
# tervex-feed-fuzzer).
# Two targets run at a time (KELVO_FUZZ_PARALLEL); inputs are up to 64 KiB, each limited to
# KELVO_FUZZ_TIMEOUT seconds (2) and KELVO_FUZZ_RSS_MB megabytes (512), so that output which
# costs far more than its size shows as a slow or oversized input. Inputs the fuzzer finds go to
# build-fuzz/corpus/<target>; the seeds under tests/fuzz/corpus are read, never written, so the
# tree stays as it is. Crashes, leaks and slow inputs are written to build-fuzz/artifacts/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
want=${1:-all}
seconds=${2:-600}
build=${KELVO_FUZZ_BUILD:-$root/build-fuzz}
parallel=${KELVO_FUZZ_PARALLEL:-2}
# A saved slow input is checked alone afterwards; a loaded machine may want a longer limit.
timeout=${KELVO_FUZZ_TIMEOUT:-2}
rss_mb=${KELVO_FUZZ_RSS_MB:-512}
# AddressSanitizer keeps 256 MB of freed memory by default, which alone would reach that limit;
# and it keeps every distinct stack of an allocation for good, which over millions of runs of
# deep protobuf parses grows past it too (5 frames keep it flat). A saved input run again
# without these options shows whole stacks.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64:malloc_context_size=5}

# Debian's clang comes without its sanitizer and libFuzzer runtimes, which are a package of their own.
if ! command -v clang++ >/dev/null || [[ ! -f $(clang++ -print-runtime-dir)/libclang_rt.fuzzer-x86_64.a ]]; then
    echo "scripts/fuzz.sh needs clang with libFuzzer: apt-get install clang libclang-rt-14-dev" >&2
    exit 2
fi
command -v llvm-symbolizer >/dev/null || echo "no llvm-symbolizer: reports will show bare addresses (apt-get install llvm)" >&2

# Every library is built with coverage and sanitizers, the fuzzers link libFuzzer itself.
# Two clang 14 workarounds:
#  - ASIO_HAS_CO_AWAIT=1: Asio does not detect coroutine support of clang 14 with libstdc++'s
#    <coroutine>, and the core's coroutines would not compile.
#  - -fno-sanitize=function: UBSan's function check miscompiles coroutine frames in clang 14
#    (a false "call through an incorrect function type" on resumption).
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -DASIO_HAS_CO_AWAIT=1 -Wno-unknown-warning-option"
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null

fuzzer_name() {
    local name=${1%-fuzzer}
    case $name in
    tervex-* | kelvo-*) echo "$name-fuzzer" ;;
    feed) echo tervex-feed-fuzzer ;;
    *) echo "kelvo-$name-fuzzer" ;;
    esac
}
if [[ $want == all ]]; then
    cmake --build "$build" -j"${KELVO_FUZZ_JOBS:-3}" --target kelvo-fuzzers
else
    cmake --build "$build" -j"${KELVO_FUZZ_JOBS:-3}" --target "$(fuzzer_name "$want")"
fi

short_name() {
    local name=${1%-fuzzer}
    echo "${name#kelvo-}"
}

seeds_of() {
    case $1 in
    tervex-feed-fuzzer) echo "$root/tests/Tervex/corpus" ;;
    *) echo "$root/tests/fuzz/corpus/$(short_name "$1")" ;;
    esac
}

run_one() {
    local name=$1
    local found=$build/corpus/$(short_name "$name")
    mkdir -p "$found" "$build/artifacts"
    echo "== $name for ${seconds}s"
    "$build/tests/fuzz/$name" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb="$rss_mb" -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
        "$found" "$(seeds_of "$name")" >"$build/$name.log" 2>&1 || status=$?
    grep -E "^stat::|DONE|ERROR|SUMMARY" "$build/$name.log" | sed "s/^/$name: /" || true
    return "${status:-0}"
}

mapfile -t all < <(cd "$build/tests/fuzz" && ls -- *-fuzzer)
if [[ $want != all ]]; then
    name=$(fuzzer_name "$want")
    [[ -x $build/tests/fuzz/$name ]] || { echo "no fuzzer $want; one of: ${all[*]}" >&2; exit 2; }
    all=("$name")
fi

failed=0
running=0
for name in "${all[@]}"; do
    if ((running >= parallel)); then
        wait -n || failed=1
        running=$((running - 1))
    fi
    run_one "$name" &
    running=$((running + 1))
done
while ((running > 0)); do
    wait -n || failed=1
    running=$((running - 1))
done
exit $failed
