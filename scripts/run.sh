#!/usr/bin/env bash
# Builds the plug-in and its sample host (optimised, in build/run), writes the
# sample scan with the library's own encoder, and imports it through the shared
# library as a host would, printing what came back.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release -DVOST_BUILD_TESTS=OFF >/dev/null
cmake --build build/run -j "$jobs" --target VostRxp make_sample_scan import_scan
build/run/VostIO/make_sample_scan build/run/sample.rxp
build/run/VostIO/import_scan build/run/VostIO/libVostRxp.so build/run/sample.rxp
