#!/usr/bin/env bash
# The main job: builds everything, prints the built-in test page through the
# module into out/test-page.prn, then checks that stream with inspect and
# shows its pages as PNG images in out/test-page/.  BUILD_DIR (default
# build) names the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"

tool=$build/tools/rasterout
mkdir -p out
"$tool" print -o out/test-page.prn
rm -rf out/test-page
"$tool" inspect --png out/test-page out/test-page.prn

echo
echo "stream:  out/test-page.prn"
echo "images:  out/test-page/ (page-1.png is the colour preview, page-1-plane-*.png one per ink)"
