#!/usr/bin/env bash
# The whole check, in three steps; with arguments only the steps named, in this order:
#   --linux    installs what is missing, builds the whole project with AddressSanitizer
#              and UndefinedBehaviorSanitizer in build/asan (preset "sanitize") and runs
#              the test suite, then checks the Linux install (scripts/test-install.sh)
#   --fuzz     runs every fuzz target for a short time from freshly written seeds
#              (scripts/fuzz.sh, its own clang build)
#   --windows  builds for Windows and runs the suite under wine (scripts/test-windows.sh),
#              then checks the Windows install (scripts/test-install.sh --windows)
# With no argument, all three, as CI runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

linux=0 fuzz=0 windows=0
for arg in "$@"; do
  case "$arg" in
    --linux) linux=1 ;;
    --fuzz) fuzz=1 ;;
    --windows) windows=1 ;;
    *) echo "usage: bash scripts/test.sh [--linux] [--fuzz] [--windows]" >&2; exit 2 ;;
  esac
done
if (($# == 0)); then linux=1 fuzz=1 windows=1; fi
jobs=${JOBS:-$(nproc)}

if ((linux)); then
  bash scripts/install-deps.sh
  cmake --preset sanitize >/dev/null
  cmake --build build/asan -j "$jobs"
  (
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600
  )
  bash scripts/test-install.sh
fi
if ((fuzz)); then
  FUZZ_OUT=build/fuzz/ci bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
fi
if ((windows)); then
  bash scripts/test-windows.sh
  bash scripts/test-install.sh --windows
fi
