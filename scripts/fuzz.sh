#!/usr/bin/env bash
# Builds the dispatch fuzzer with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build/fuzz and runs it for the given number of seconds (default 600), starting
# from the seeds in fuzz/seeds and keeping what it finds in build/fuzz/corpus.
# A finding stops the run with a non-zero status and leaves a crash-* file.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
bash scripts/install-deps.sh --with-tools
cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVOST_SANITIZE=ON -DVOST_BUILD_FUZZERS=ON -DVOST_BUILD_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "${JOBS:-$(nproc)}" --target dispatch_fuzzer
mkdir -p build/fuzz/corpus build/fuzz/findings
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build/fuzz/fuzz/dispatch_fuzzer -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
    -artifact_prefix=build/fuzz/findings/ build/fuzz/corpus fuzz/seeds
