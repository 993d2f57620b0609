#!/usr/bin/env bash
# The Debian package as a user gets it: `cpack -G DEB` from the build tree
# into a folder of this run's own, lintian with no error, the package
# unpacked into a temporary root (dpkg-deb -x) and its programs run from
# there, its manual pages rendered without a warning, and its systemd unit
# checked with `systemd-analyze verify`.  Ends with "N passed, M failed".
#
#   package_test.sh CPACK BUILD_DIR VERSION
set -uo pipefail
cpack=$1 build_dir=$2 version=$3

# shellcheck source=../support/check_tally.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/check_tally.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/rasterout-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! (cd "$build_dir" && timeout 600 "$cpack" -G DEB -B "$work/package") >"$work/cpack.log" 2>&1; then
  fail "cpack -G DEB builds the package: $(tail -5 "$work/cpack.log")"
  echo "$passed passed, $failed failed"; exit 1
fi
deb=$(find "$work/package" -maxdepth 1 -name "rasterout_${version}_*.deb")
check "cpack -G DEB builds rasterout_${version}" test -f "$deb"

# lintian's own exit status follows its errors; warnings are listed only.
timeout 300 lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1
lintian_status=$?
check "lintian reports no error" bash -c '[ "$1" -eq 0 ] && ! grep -q "^E: " "$2"' _ "$lintian_status" "$work/lintian.txt"
grep -E '^[EW]: ' "$work/lintian.txt"

root=$work/root
check "the package unpacks" dpkg-deb -x "$deb" "$root"
for path in usr/bin/rasterout usr/bin/rasterout-printer usr/include/rasterout.h \
            usr/share/man/man1/rasterout.1.gz usr/share/man/man1/rasterout-printer.1.gz \
            lib/systemd/system/rasterout-printer.service; do
  [ -e "$root/$path" ] || [ -e "$root/usr/$path" ] || fail "the package lacks $path"
done
library_dir=$(dirname "$(find "$root" -name 'librasterout.so.*' -type f | head -1)")
check "the package holds the shared library" test -n "$library_dir"
# (A sanitizer build's programs are run without leak checks: PAPPL's main
# loop leaks its option list on --version.)
run() { LD_LIBRARY_PATH=$library_dir ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" timeout 30 "$@"; }

printer_version=$(run "$root/usr/bin/rasterout-printer" --version 2>&1)
check "the installed rasterout-printer --version says $version (it says '$printer_version')" \
  test "$printer_version" = "$version"
run "$root/usr/bin/rasterout" --help >"$work/help.txt" 2>&1
help_status=$?
check "the installed rasterout --help exits 0 and lists its commands" \
  bash -c '[ "$1" -eq 0 ] && grep -q "^  inspect" "$2" && grep -q "^  print" "$2"' _ "$help_status" "$work/help.txt"

for page in "$root"/usr/share/man/man1/*.1.gz; do
  MANWIDTH=80 man --warnings -l "$page" >"$work/page.txt" 2>"$work/page-warnings.txt"
  check "man renders $(basename "$page") without a warning" \
    bash -c '[ -s "$1" ] && [ ! -s "$2" ]' _ "$work/page.txt" "$work/page-warnings.txt"
  [ -s "$work/page-warnings.txt" ] && head -5 "$work/page-warnings.txt"
done

# The unit names /usr/bin/rasterout-printer, which is in the temporary root
# and not on this machine: a copy that names it there is what systemd checks,
# with the package's manual pages for its Documentation= line.
unit=$(find "$root" -name rasterout-printer.service | head -1)
if [ -z "$unit" ]; then
  fail "the package holds rasterout-printer.service"
else
  sed "s#/usr/bin/rasterout-printer#$root/usr/bin/rasterout-printer#" "$unit" >"$work/rasterout-printer.service"
  MANPATH=$root/usr/share/man timeout 60 systemd-analyze verify "$work/rasterout-printer.service" \
    >"$work/verify.txt" 2>&1
  verify_status=$?
  # It reports unknown keys and the like on stderr but still exits 0.
  check "systemd-analyze verify passes on the unit, with nothing to say" \
    bash -c '[ "$1" -eq 0 ] && [ ! -s "$2" ]' _ "$verify_status" "$work/verify.txt"
  cat "$work/verify.txt"
  check "the unit keeps the server in its sandbox" bash -c \
    'for d in "ProtectSystem=strict" "PrivateTmp=yes" "NoNewPrivileges=yes" "StateDirectory=rasterout-printer"; do
       grep -qx "$d.*" "$1" || { echo "missing $d"; exit 1; }; done' _ "$unit"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
