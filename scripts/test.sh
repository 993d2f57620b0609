#!/usr/bin/env bash
# Builds the tree and runs its tests; exits non-zero when any step fails.
#
#   scripts/test.sh        the quick check after a change: the formatting
#                          check, one build (RelWithDebInfo, the project's
#                          default, warnings as errors) and every CTest test
#                          in it, the fuzz corpus replays included
#   scripts/test.sh --all  what CI runs: the formatting check, five builds
#                          that each run every CTest test (GCC RelWithDebInfo
#                          and Release, Clang Release, AddressSanitizer with
#                          UBSan, ThreadSanitizer), valgrind over the
#                          end-to-end page tests and the tool tests, a minute
#                          of fresh fuzzing per fuzz target (FUZZ_SECONDS),
#                          and the Windows DLL under Wine
#
# Both first install the Debian packages a fresh machine lacks.
# Parallelism follows nproc.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/test.sh [--all]"
  echo "  (no option)  formatting check, one build with warnings as errors, every CTest test"
  echo "  --all        the whole matrix: five builds, valgrind, fuzzing, the Windows DLL under Wine"
}
all=false
for argument in "$@"; do
  case "$argument" in
    --all) all=true ;;
    -h | --help)
      usage
      exit 0
      ;;
    *)
      echo "scripts/test.sh: unknown option '$argument'" >&2
      usage >&2
      exit 2
      ;;
  esac
done

scripts/install-deps.sh
# install-deps brought PAPPL: every build must build and test the printer application.
export RASTEROUT_REQUIRE_PRINTER=1
jobs=$(nproc)
started=$SECONDS

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

step() {
  echo
  echo "== $1 ($(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s so far)"
}

# name | build folder | C compiler | C++ compiler | configure options
quick_build="GCC RelWithDebInfo|build|gcc|g++|-DCMAKE_BUILD_TYPE=RelWithDebInfo"
builds=("$quick_build")
if $all; then
  builds+=(
    "GCC Release|build-release|gcc|g++|-DCMAKE_BUILD_TYPE=Release"
    "Clang Release|build-clang|clang|clang++|-DCMAKE_BUILD_TYPE=Release"
    "AddressSanitizer and UndefinedBehaviorSanitizer|build-sanitize|gcc|g++|-DCMAKE_BUILD_TYPE=Debug -DRASTEROUT_SANITIZE=ON -DRASTEROUT_BUILD_BENCHMARKS=OFF"
    "ThreadSanitizer|build-tsan|gcc|g++|-DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASTEROUT_SANITIZE_THREAD=ON -DRASTEROUT_BUILD_BENCHMARKS=OFF"
  )
fi

step "formatting (clang-format)"
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror

for entry in "${builds[@]}"; do
  IFS='|' read -r name folder cc cxx options <<<"$entry"
  step "$name ($folder)"
  cc=$(command -v "$cc")
  cxx=$(command -v "$cxx")
  # A folder configured with another compiler is started afresh: CMake
  # would drop its cache, and with it the options given here.
  if [ -f "$folder/CMakeCache.txt" ] && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$cxx" "$folder/CMakeCache.txt"; then
    echo "$folder was configured with another compiler: starting it afresh"
    rm -rf "$folder"
  fi
  # shellcheck disable=SC2086  # the options are words
  cmake -S . -B "$folder" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DRASTEROUT_WERROR=ON \
    $options >/dev/null
  cmake --build "$folder" -j "$jobs"
  ctest --test-dir "$folder" -j "$jobs" --output-on-failure
done

if $all; then
  step "valgrind memcheck: end-to-end pages and the tools"
  scripts/valgrind.sh build

  step "fuzzing afresh (${FUZZ_SECONDS:-60} s per target)"
  FUZZ_SECONDS=${FUZZ_SECONDS:-60} fuzz/run.sh

  if [ -x scripts/test-windows.sh ]; then
    step "Windows DLL under Wine"
    scripts/test-windows.sh
  fi
fi

step "all passed"
