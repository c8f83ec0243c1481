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
# The test preset "windows" stops a test that hangs in wine's start-up after 120 s
# and gives a test that dies or hangs there up to two more tries.
ctest --preset windows -j "$jobs"
