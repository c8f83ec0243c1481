#!/usr/bin/env bash
# Installs what is missing (Debian's mingw-w64 and wine), cross-compiles the plug-in
# VostRxp.dll, its tools and the whole test suite for 64-bit Windows in build/windows,
# GoogleTest included (from Debian's source package, by the cross compiler), and runs
# the suite under wine, headless, in a wine prefix of its own in build/windows.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --windows
jobs=${JOBS:-$(nproc)}
build=$PWD/build/windows
toolchain=$PWD/cmake/mingw-w64.cmake

gtest=$build/googletest
if [[ ! -f $gtest/lib/cmake/GTest/GTestConfig.cmake ]]; then
  cmake -S /usr/src/googletest -B "$build/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
  cmake --build "$build/googletest-build" -j "$jobs" >/dev/null
  cmake --install "$build/googletest-build" >/dev/null
fi

# The preset "windows": -O1 without debug information keeps the cross build short,
# assertions stay on; GoogleTest from $gtest.
cmake --preset windows -DVOST_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"

source scripts/wine-session.sh
# Under load, a test program now and then dies in wine's start-up before it prints
# a line (seen once in a clean-clone run; the same test passes when run again):
# such a test gets up to two more tries. A test that fails in its own code fails
# every try and so still fails the suite.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:3
