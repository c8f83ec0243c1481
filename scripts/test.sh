#!/usr/bin/env bash
# The whole check, in five steps; with arguments only the steps of the groups named,
# in this order:
#   --linux    the Linux suite: installs what is missing, builds the whole project with
#              AddressSanitizer and UndefinedBehaviorSanitizer in build/asan (preset
#              "sanitize") and runs the test suite; then the Linux install check
#              (scripts/test-install.sh)
#   --fuzz     every fuzz target for a short time (FUZZ_SECONDS, default 30) from freshly
#              written seeds (scripts/fuzz.sh, its own clang build)
#   --windows  the Windows suite: builds for Windows and runs the suite under wine
#              (scripts/test-windows.sh); then the Windows install check
#              (scripts/test-install.sh --windows)
# With no argument, all five, as CI runs it: about 25 minutes on 2 cores.
# Each step opens with a heading. A failed step does not stop the steps after it;
# the closing summary gives each step's result and time, and the script fails when
# a step failed.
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

# Each step is one command or one && chain: set -e does not reach into a function
# whose status the caller tests.
linux_suite() {
  bash scripts/install-deps.sh && cmake --preset sanitize >/dev/null &&
    cmake --build --preset sanitize -j "$jobs" && ctest --preset sanitize -j "$jobs"
}
linux_install() { bash scripts/test-install.sh; }
fuzz_targets() { FUZZ_OUT=build/fuzz/ci bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"; }
windows_suite() { bash scripts/test-windows.sh; }
windows_install() { bash scripts/test-install.sh --windows; }

steps=() titles=()
step() { steps+=("$1"); titles+=("$2"); }
if ((linux)); then
  step linux_suite "Linux suite (ASan, UBSan)"
  step linux_install "Linux install check"
fi
if ((fuzz)); then step fuzz_targets "fuzz targets, ${FUZZ_SECONDS:-30} s each"; fi
if ((windows)); then
  step windows_suite "Windows suite (wine)"
  step windows_install "Windows install check"
fi

clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

results=() times=()
failed=0
for i in "${!steps[@]}"; do
  echo
  echo "=== test.sh: step $((i + 1)) of ${#steps[@]}: ${titles[i]} ($(clock "$SECONDS") so far)"
  start=$SECONDS
  status=0
  "${steps[i]}" || status=$?
  times+=($((SECONDS - start)))
  if ((status == 0)); then
    results+=(passed)
  else
    results+=("FAILED ($status)")
    failed=$((failed + 1))
  fi
  echo "=== test.sh: ${titles[i]}: ${results[i]} in $(clock "${times[i]}")"
done

echo
echo "=== test.sh: summary"
for i in "${!steps[@]}"; do
  printf '  %-28s %-12s %6s\n' "${titles[i]}" "${results[i]}" "$(clock "${times[i]}")"
done
printf '  %-28s %-12s %6s\n' "in all" "" "$(clock "$SECONDS")"
echo "test.sh: $((${#steps[@]} - failed)) passed, $failed failed"
((failed == 0))
