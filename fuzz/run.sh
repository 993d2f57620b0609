#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a
# while (FUZZ_SECONDS, default 60), growing the corpus in a scratch folder;
# `fuzz/run.sh --merge` then folds new inputs into fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASTEROUT_BUILD_FUZZERS=ON -DRASTEROUT_BUILD_TOOLS=ON \
  -DRASTEROUT_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz --target fuzz_session fuzz_encoders fuzz_stream_reader
for target in session encoders stream_reader; do
  mkdir -p build-fuzz/corpus/$target
  build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -max_len=4096 \
    build-fuzz/corpus/$target fuzz/corpus/$target
  if [ "${1:-}" = "--merge" ]; then
    build-fuzz/fuzz/fuzz_$target -merge=1 fuzz/corpus/$target build-fuzz/corpus/$target
  fi
done
