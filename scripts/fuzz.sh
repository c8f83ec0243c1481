#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build/fuzz, writes their seeds with the project's own writers, and runs each
# target for the given number of seconds (default 600), one after the other:
#   bash scripts/fuzz.sh [seconds] [target...]
# Targets: dispatch import passes text override scanmech_json ways (default: all).
# Each target's corpus grows in $FUZZ_OUT/corpus/<target> and its log is
# $FUZZ_OUT/<target>.log (FUZZ_OUT defaults to build/fuzz/runs). A finding (a crash,
# a sanitizer report, a wrong result, an input slower than FUZZ_TIMEOUT seconds,
# default 30) leaves its input in $FUZZ_OUT/findings/<target>/ and makes the script
# fail once every target has run. FUZZ_KEEP_GOING=1 lets a long run go on past its
# findings (libFuzzer's fork mode, one worker), collecting all of them.
# FUZZ_SKIP_BUILD=1 runs what is already built.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
all_targets=(dispatch import passes text override scanmech_json ways)
targets=("${@:-${all_targets[@]}}")
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "fuzz.sh: unknown target $t"; exit 2; }
done
out=$(realpath -m "${FUZZ_OUT:-build/fuzz/runs}")
timeout=${FUZZ_TIMEOUT:-30}

if [[ "${FUZZ_SKIP_BUILD:-}" != 1 ]]; then
  bash scripts/install-deps.sh --with-tools
  cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVOST_SANITIZE=ON -DVOST_BUILD_FUZZERS=ON -DVOST_BUILD_TESTS=OFF >/dev/null
  cmake --build build/fuzz -j "${JOBS:-$(nproc)}" --target fuzz_seeds \
        "${targets[@]/%/_fuzzer}"
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
seeds=$out/seeds
rm -rf "$seeds"
build/fuzz/fuzz/fuzz_seeds "$seeds"

declare -A max_len=([dispatch]=16384 [import]=65536 [passes]=65536 [text]=4096 [override]=16384
                    [scanmech_json]=16384 [ways]=65536)
keep_going=()
if [[ "${FUZZ_KEEP_GOING:-}" == 1 ]]; then
  keep_going=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
fi
failed=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t" "$out/findings/$t"
  echo "fuzz.sh: $t for ${seconds} s"
  # Slow units (slow-unit-*, over 10 s) are noted, not failed: a loaded machine makes them.
  findings() { ls "$out/findings/$t" | grep -cv '^slow-unit-' || true; }
  before=$(findings)
  status=0
  build/fuzz/fuzz/${t}_fuzzer -max_total_time="$seconds" -timeout="$timeout" \
      -max_len="${max_len[$t]}" -print_final_stats=1 -artifact_prefix="$out/findings/$t/" \
      "${keep_going[@]}" "$out/corpus/$t" "$seeds/$t" >"$out/$t.log" 2>&1 || status=$?
  if ((status != 0)) || (($(findings) != before)); then
    failed+=("$t")
    echo "fuzz.sh: $t found something; the end of $out/$t.log:"
    tail -40 "$out/$t.log"
  else
    summary=$(grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$out/$t.log" |
              tr '\n' ' ' || true)
    # Fork mode (FUZZ_KEEP_GOING) prints no final statistics: its last progress line says it.
    [[ -n "$summary" ]] || summary=$(tr '\r' '\n' < "$out/$t.log" | grep -E '^#[0-9]+' | tail -1 || true)
    echo "$t: $summary"
    grep -E '^#[0-9]+[[:space:]]+DONE' "$out/$t.log" | tail -1 || echo
  fi
done
if ((${#failed[@]})); then
  echo "fuzz.sh: findings in: ${failed[*]} (inputs in $out/findings/)"
  exit 1
fi
echo "fuzz.sh: ${#targets[@]} targets ran ${seconds} s each without a finding"
