#!/usr/bin/env bash
# Builds and runs the whole test suite: the formatting check, then a matrix
# of builds that each configure, build the whole tree with warnings as
# errors and run every CTest test (GCC RelWithDebInfo and Release, Clang
# Release, AddressSanitizer with UBSan, ThreadSanitizer), valgrind over the
# end-to-end page tests and the tool tests, a minute of fresh fuzzing per
# fuzz target, and the Windows DLL under Wine.  Exits non-zero when any of
# them fails.  Parallelism follows nproc.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
started=$SECONDS

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

step() {
  echo
  echo "== $1 ($(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s so far)"
}

step "formatting (clang-format)"
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror

# name | build folder | configure options
gcc="-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++"
clang="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"
builds=(
  "GCC RelWithDebInfo|build|$gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo"
  "GCC Release|build-release|$gcc -DCMAKE_BUILD_TYPE=Release"
  "Clang Release|build-clang|$clang -DCMAKE_BUILD_TYPE=Release"
  "AddressSanitizer and UndefinedBehaviorSanitizer|build-sanitize|$gcc -DCMAKE_BUILD_TYPE=Debug -DRASTEROUT_SANITIZE=ON -DRASTEROUT_BUILD_BENCHMARKS=OFF"
  "ThreadSanitizer|build-tsan|$gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASTEROUT_SANITIZE_THREAD=ON -DRASTEROUT_BUILD_BENCHMARKS=OFF"
)
for entry in "${builds[@]}"; do
  IFS='|' read -r name folder options <<<"$entry"
  step "$name ($folder)"
  # shellcheck disable=SC2086  # the options are words
  cmake -S . -B "$folder" -G Ninja -DRASTEROUT_WERROR=ON $options >/dev/null
  cmake --build "$folder" -j "$jobs"
  ctest --test-dir "$folder" -j "$jobs" --output-on-failure
done

step "valgrind memcheck: end-to-end pages and the tools"
scripts/valgrind.sh build

step "fuzzing afresh (${FUZZ_SECONDS:-60} s per target)"
FUZZ_SECONDS=${FUZZ_SECONDS:-60} fuzz/run.sh

if [ -x scripts/test-windows.sh ]; then
  step "Windows DLL under Wine"
  scripts/test-windows.sh
fi

step "all passed"
