#!/usr/bin/env bash
# Runs the end-to-end page tests and the tool tests under valgrind memcheck,
# the rasterout tool that they start included (children are traced), in
# the build folder given (default build).  Fails on any memcheck error and
# on any definite or indirect leak.
#
# Left out: the inspect test that starts the tool on 300 mutated streams.
# Under memcheck it takes many minutes, and its code paths are run by the
# tests that stay (the valid, cut and broken streams); the stream reader's
# fuzz target runs it on hostile input under AddressSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect
          --errors-for-leak-kinds=definite,indirect --trace-children=yes)
# program | GoogleTest filter
runs=(
  "tests/page_test|*"
  "tests/tools/tool_inspect_test|-*MutatedStreamsNeverCrashTheTool*"
  "tests/tools/tool_print_test|*"
  "tests/tools/tool_diff_test|*"
)

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# They run side by side.
pids=()
for i in "${!runs[@]}"; do
  IFS='|' read -r program filter <<<"${runs[$i]}"
  if [ ! -x "$build/$program" ]; then
    echo "$build/$program: not built" >&2
    exit 1
  fi
  "${memcheck[@]}" "$build/$program" --gtest_filter="$filter" >"$logs/$i.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!runs[@]}"; do
  IFS='|' read -r program filter <<<"${runs[$i]}"
  code=0
  wait "${pids[$i]}" || code=$?
  if [ "$code" -eq 0 ]; then
    echo "$program ($filter): clean, $(grep -c '^\[       OK \]' "$logs/$i.log") tests"
  else
    status=1
    echo "$program ($filter): FAILED (exit status $code):"
    grep -e '^==[0-9]*==' -e 'FAILED' "$logs/$i.log" | head -n 60
  fi
done
exit "$status"
