#!/usr/bin/env bash
# Installs what is missing, builds the whole project with AddressSanitizer and
# UndefinedBehaviorSanitizer in build/asan and runs the test suite, then runs every
# fuzz target for a short time from freshly written seeds (scripts/fuzz.sh, its own
# clang build), then builds for Windows and runs the suite under wine
# (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Sanitize -DVOST_SANITIZE=ON \
      -DCMAKE_CXX_FLAGS_SANITIZE="-O0 -g" >/dev/null
cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600
FUZZ_OUT=build/fuzz/ci bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"

bash scripts/test-windows.sh
