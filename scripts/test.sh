#!/usr/bin/env bash
# Builds and runs the whole test suite: a plain build, a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows DLL under
# Wine.  Exits non-zero when any of them fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# install-deps brought PAPPL: every build must build and test the printer application.
export RASTEROUT_REQUIRE_PRINTER=1
jobs=$(nproc)

echo "== formatting (clang-format)"
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror

echo "== plain build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

echo "== sanitizer build (address, undefined)"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRASTEROUT_SANITIZE=ON \
  -DRASTEROUT_BUILD_BENCHMARKS=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize -j "$jobs" --output-on-failure

if [ -x scripts/test-windows.sh ]; then
  echo "== Windows DLL under Wine"
  scripts/test-windows.sh
fi
