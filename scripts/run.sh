#!/usr/bin/env bash
# Builds the plug-in and its host program import_scan (optimised, in build/run: the
# preset "run") and imports a scan through the shared library as a host would,
# printing what came back:
#   bash scripts/run.sh [SCAN]
# Without SCAN, the bundled sample scan, written with the library's own encoder to
# build/run/sample.rxp.
set -euo pipefail
if (($# > 1)); then
  echo "usage: bash scripts/run.sh [SCAN]" >&2
  exit 2
fi
scan=
if (($# == 1)); then
  # Relative to where it was called from; links are kept as they are, since the
  # side files are looked for beside the path given.
  if [[ $1 == /* ]]; then scan=$1; else scan=$PWD/$1; fi
  # Before anything is installed or built: a mistyped path fails at once.
  if [[ -d $scan ]]; then
    echo "run.sh: $1: a folder, not a scan file" >&2
    exit 1
  elif [[ ! -e $scan ]]; then
    echo "run.sh: $1: no such file" >&2
    exit 1
  fi
fi
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
cmake --preset run >/dev/null
cmake --build build/run -j "$jobs" --target VostRxp make_sample_scan import_scan
if [[ -z $scan ]]; then
  build/run/VostIO/make_sample_scan build/run/sample.rxp
  scan=build/run/sample.rxp
fi
build/run/VostIO/import_scan build/run/VostIO/libVostRxp.so "$scan"
