#!/usr/bin/env bash
# Counts the instructions of one readRxp of the 200,000-shot benchmark scan
# (the scan readrxp_benchmark imports) with callgrind, over the whole call, and
# prints them per shot: in all, and for each of the two passes. Instruction
# counts do not depend on the machine's load, unlike times, so this is the
# figure to compare between machines and commits.
#
#     bash scripts/instructions.sh [SHOTS]     (default 200000, a multiple of 1000)
#
# Builds the optimised build in build/release with the benchmarks (installs
# what is missing, valgrind included).
set -euo pipefail
cd "$(dirname "$0")/.."

shots=${1:-200000}
bash scripts/install-deps.sh --with-tools
jobs=${JOBS:-$(nproc)}
cmake --preset release -DVOST_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/release -j "$jobs" --target readrxp_once >/dev/null

out=build/release/instructions
mkdir -p "$out"
scan=$out/benchmark-$shots.rxp
build/release/benchmarks/readrxp_once "$scan" --write "$shots" >/dev/null
valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" --toggle-collect='readRxp*' \
    build/release/benchmarks/readrxp_once "$scan" >"$out/run.log" 2>"$out/valgrind.log"

# Inclusive counts of the call and of the two passes, which are kept out of
# line so that they show here by name.
callgrind_annotate --inclusive=yes "$out/callgrind.out" >"$out/annotate.txt"
inclusive() {
    awk -v name="$1" 'index($0, name) { gsub(",", "", $1); print $1; exit }' "$out/annotate.txt"
}
total=$(inclusive ':readRxp')
counting=$(inclusive 'VostRxp::countPoints(')
importing=$(inclusive '::importPass(')
for v in total counting importing; do
    if [[ -z ${!v} ]]; then
        echo "instructions.sh: no count for $v in $out/annotate.txt" >&2
        exit 1
    fi
done
awk -v shots="$shots" -v t="$total" -v c="$counting" -v i="$importing" 'BEGIN {
    printf "readRxp of %d shots, instructions (callgrind):\n", shots
    printf "  %-22s %15s %10s\n", "", "in all", "per shot"
    printf "  %-22s %15d %10.1f\n", "readRxp", t, t / shots
    printf "  %-22s %15d %10.1f\n", "counting pass", c, c / shots
    printf "  %-22s %15d %10.1f\n", "import pass", i, i / shots
    printf "  %-22s %15d %10.1f\n", "the rest (transfer)", t - c - i, (t - c - i) / shots
}'
