#!/usr/bin/env bash
# Checks what a host project gets: packs the install tree into its archive with
# CPack, unpacks that in a fresh folder, checks that it holds its README and
# stripped binaries, builds the host of tests/install_host (the README's lines)
# out of tree against it with find_package through CMAKE_PREFIX_PATH, and
# imports the sample scan through that host and through the installed import_scan.
#   bash scripts/test-install.sh            the optimised Linux build of scripts/run.sh
#                                           (build/run, built here)
#   bash scripts/test-install.sh --windows  the cross build in build/windows, as
#                                           scripts/test-windows.sh leaves it; the
#                                           programs run under wine
# Everything it makes goes to build/install-test/<linux|windows>.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  "") system=linux ;;
  --windows) system=windows ;;
  *) echo "usage: bash scripts/test-install.sh [--windows]" >&2; exit 2 ;;
esac
jobs=${JOBS:-$(nproc)}
out=$PWD/build/install-test/$system
rm -rf "$out"
mkdir -p "$out"

if [[ $system == linux ]]; then
  bash scripts/install-deps.sh
  cmake --preset run >/dev/null
  build=$PWD/build/run
  cmake --build "$build" -j "$jobs"
  run=()
  exe=
  tools=$build/VostIO
  plugin=lib/libVostRxp.so
  toolchain=()
else
  build=$PWD/build/windows
  if [[ ! -f $build/CPackConfig.cmake ]]; then
    echo "test-install.sh: build/windows is not configured: run scripts/test-windows.sh first" >&2
    exit 1
  fi
  cmake --build "$build" -j "$jobs"
  source scripts/wine-session.sh
  run=(wine)
  exe=.exe
  tools=$build/bin
  plugin=bin/VostRxp.dll
  toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake")
fi

# The README's lines for a host project (an indented block), which
# tests/install_host and the archive's README.txt hold as written.
readme_block=$(awk '/^    find_package\(VostRxp/ { block = 1 } block && !/^    / { exit }
                    block { print }' README.md)
host_lines=$(sed 's/^    //' <<<"$readme_block")
[[ -n $readme_block && $(<tests/install_host/CMakeLists.txt) == *"$host_lines"* ]] || {
  echo "test-install.sh: tests/install_host does not hold the README's lines:" >&2
  echo "$host_lines" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
archives=("$out"/VostRxp-*.*)
((${#archives[@]} == 1)) && [[ -f ${archives[0]} ]] || { echo "test-install.sh: expected one archive: ${archives[*]}" >&2; exit 1; }
echo "test-install.sh: $(basename "${archives[0]}")"
mkdir "$out/unpacked"
(cd "$out/unpacked" && cmake -E tar xf "${archives[0]}")
mv "$out"/unpacked/* "$out/package"
for file in "$plugin" "bin/import_scan$exe" lib/libVostCore.a include/vost/VostRxp/Exports.hpp \
            include/vost/VostCore/Log/Log.hpp include/vost/VostCore/Threads/Mutex.hpp \
            lib/cmake/VostRxp/VostRxpConfig.cmake README.txt; do
  [[ -f $out/package/$file ]] || { echo "test-install.sh: $file is not in the archive" >&2; exit 1; }
done
[[ $(<"$out/package/README.txt") == *"$readme_block"* ]] || {
  echo "test-install.sh: the archive's README.txt lacks the README's lines for a host" >&2
  exit 1
}
nm=$(sed -n 's/^CMAKE_NM:FILEPATH=//p' "$build/CMakeCache.txt")
for file in "$plugin" "bin/import_scan$exe"; do
  symbols=$("$nm" "$out/package/$file" 2>&1 || true)
  [[ $symbols == *"no symbols"* ]] || { echo "test-install.sh: $file is not stripped" >&2; exit 1; }
done

cmake -S tests/install_host -B "$out/host" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$out/package" "${toolchain[@]}" >/dev/null
cmake --build "$out/host" -j "$jobs"

# The sample scan, 4 lines of 8 shots: 32 points.
cd "$out"
"${run[@]}" "$tools/make_sample_scan$exe" sample.rxp </dev/null
host_output=$("${run[@]}" "host/host$exe" sample.rxp </dev/null | tr -d '\r')
echo "$host_output"
[[ $host_output == "32 points imported" ]]
"${run[@]}" "package/bin/import_scan$exe" --all "package/$plugin" sample.rxp >points.xyz </dev/null
lines=$(wc -l <points.xyz)
((lines == 32)) || { echo "test-install.sh: import_scan --all printed $lines lines" >&2; exit 1; }
echo "test-install.sh: the $system package builds a host that imports the sample scan"
