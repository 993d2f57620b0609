#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (the module instrumented
# for coverage, everything under AddressSanitizer and UBSan) and fuzzes
# each target afresh for FUZZ_SECONDS (default 60), all targets at once,
# starting from the checked-in corpus and growing a scratch corpus in
# build-fuzz/corpus/ (FUZZ_BUILD_DIR names another folder).  Exits non-zero
# when any target finds a fault; the input that shows it is left in
# build-fuzz/findings/.
#
#   FUZZ_SECONDS=3600 FUZZ_WORKERS=4 fuzz/run.sh session   a longer campaign of one target
#   fuzz/run.sh --merge                                     then fold what it found into fuzz/corpus/
set -euo pipefail
cd "$(dirname "$0")/.."
out=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
workers=${FUZZ_WORKERS:-1}
merge=false
targets=()
for argument in "$@"; do
  case "$argument" in
    --merge) merge=true ;;
    session | encoders | stream_reader) targets+=("$argument") ;;
    *)
      echo "usage: fuzz/run.sh [--merge] [session|encoders|stream_reader ...]" >&2
      exit 2
      ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(session encoders stream_reader)

cmake -S . -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASTEROUT_BUILD_FUZZERS=ON -DRASTEROUT_BUILD_BENCHMARKS=OFF \
  -DRASTEROUT_WERROR=ON >/dev/null
cmake --build "$out" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

if $merge; then
  # Keeps the checked-in corpus small: only inputs that add coverage join it.
  for target in "${targets[@]}"; do
    mkdir -p "$out"/corpus/$target
    "$out"/fuzz/fuzz_$target -merge=1 fuzz/corpus/$target "$out"/corpus/$target 2>&1 | tail -n 1
  done
  exit 0
fi

mkdir -p "$out"/findings
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$out"/corpus/$target
  fork=()
  [ "$workers" -le 1 ] || fork=(-fork="$workers")
  "$out"/fuzz/fuzz_$target "${fork[@]}" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$out"/findings/$target- "$out"/corpus/$target fuzz/corpus/$target \
    >"$out"/fuzz-$target.log 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    # One process prints its total; in fork mode the last status line has it.
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out"/fuzz-$target.log | tail -n 1 | grep -o '[0-9]*$' || true)
    [ "$workers" -le 1 ] || runs=$(grep -oE '^#[0-9]+: cov' "$out"/fuzz-$target.log | tail -n 1 | grep -oE '[0-9]+' || true)
    echo "fuzz_$target: no finding in ${runs:-?} runs (log $out/fuzz-$target.log)"
  else
    status=1
    echo "fuzz_$target: FOUND A FAULT; the input is in $out/findings/, the report:"
    grep -v -e '^#' -e '^INFO' "$out"/fuzz-$target.log | tail -n 40
  fi
done
exit "$status"
