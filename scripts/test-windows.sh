#!/usr/bin/env bash
# Builds rasterout.dll with the mingw-w64 cross compiler, checks its export
# and import tables, and runs the Windows test program under Wine against
# reference streams that the Linux build writes from the same cases.
# Exits non-zero on any failure; the last line is "N passed, M failed" for
# the checks of the Windows program.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine || true)
if [ -z "$wine" ] || [ ! -x "$wine" ]; then
  echo "no Wine loader found (looked for /usr/lib/wine/wine64, wine64, wine)" >&2
  exit 1
fi
jobs=$(nproc)
[ "$jobs" -le 2 ] || jobs=2

work=$(mktemp -d)
export WINEPREFIX="$work/wineprefix"
export WINEDEBUG=-all
cleanup() {
  # Ends only the Wine server of this script's own prefix.
  if [ -d "$WINEPREFIX" ]; then
    wineserver=$(dirname "$wine")/wineserver
    [ -x "$wineserver" ] || wineserver=$(command -v wineserver || true)
    [ -n "$wineserver" ] && "$wineserver" -k 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== Linux reference streams"
cmake -S . -B build-win-ref -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRASTEROUT_BUILD_TOOLS=OFF -DRASTEROUT_BUILD_BENCHMARKS=OFF -DRASTEROUT_WERROR=ON >/dev/null
cmake --build build-win-ref -j "$jobs" --target rasterout_reference_streams
# A failure here is reported at the end: the comparison under Wine still
# shows whether both platforms agree.
reference_status=0
build-win-ref/tests/windows/rasterout_reference_streams "$work/references" || reference_status=$?

echo "== cross build: rasterout.dll and the Windows test program"
# The toolchain file is all a cross build needs: the parts that need the
# build machine's libraries are off by default there.
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DRASTEROUT_WERROR=ON >/dev/null
cmake --build build-windows -j "$jobs" --target rasterout rasterout_windows_test

echo "== export, import and 'long' checks"
tests/windows/check_dll.sh build-windows/rasterout.dll "$root"

echo "== Windows test program under Wine (the first start creates the prefix)"
# Wine sees the host's root as drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
status=0
timeout 300 "$wine" build-windows/tests/windows/rasterout_windows_test.exe \
  "$(windows_path "$root/build-windows/rasterout.dll")" "$(windows_path "$work/references")" \
  >"$work/wine.raw" 2>&1 || status=$?
tr -d '\r' <"$work/wine.raw" >"$work/wine.log"  # the program's stdout has Windows line ends
# Wine's own notes on creating the prefix are left out unless the program
# did not get as far as its summary.
grep -v -e ' passed, [0-9]* failed$' -e '^wine: ' "$work/wine.log" || true
summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$work/wine.log" | tail -n 1 || true)
if [ -z "$summary" ]; then
  grep '^wine: ' "$work/wine.log" || true
  echo "the Windows test program ended without its summary (exit status $status)"
  summary="0 passed, 1 failed"
  [ "$status" -ne 0 ] || status=1
fi
if [ "$reference_status" -ne 0 ]; then
  echo "the Linux reference run failed its own checks (exit status $reference_status)"
  [ "$status" -ne 0 ] || status=$reference_status
fi
echo "$summary"
exit "$status"
