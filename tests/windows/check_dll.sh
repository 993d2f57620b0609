#!/usr/bin/env bash
# Checks a cross-built rasterout.dll and the module's sources:
#   - the export table holds exactly the fourteen entry points, by name, with
#     ordinals 1 to 14 in alphabetical order, the six unsupported entries at
#     one address;
#   - the DLL imports only from the system's own DLLs;
#   - the word `long` (32 bits on Windows, 64 on Linux) appears nowhere in
#     the interface or the module outside comments.
# Usage: check_dll.sh DLL SOURCE-ROOT [OBJDUMP]
# Prints every difference and exits non-zero when there is any.
set -euo pipefail
dll=$1
root=$2
objdump=${3:-x86_64-w64-mingw32-objdump}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

dump=$("$objdump" -p "$dll")

# ---- exports -----------------------------------------------------------------
expected_exports="1 OutputClose
2 OutputComplete
3 OutputCompleteThree
4 OutputFlush
5 OutputFlushThree
6 OutputFormFeed
7 OutputFormFeedThree
8 OutputInit
9 OutputInitPart
10 OutputInitTwo
11 OutputOpen
12 OutputProduce
13 OutputProduceThree
14 OutputProduceTwo"
unsupported="2 4 6 8 12 14"

base=$(awk '/^Ordinal Base/ {print $3}' <<<"$dump")
slots_hex=$(awk '/^Number in:/ {n = 1; next} n && /Export Address Table/ {print $4; exit}' <<<"$dump")
slots=$((16#${slots_hex:-0}))
# "[   0] OutputClose" under the ordinal/name table: index + base = ordinal.
have_exports=$(awk -v base="${base:-0}" '
  /^\[Ordinal\/Name Pointer\] Table/ {names = 1; next}
  names && /^\t\[ *[0-9]+\] / {gsub(/[\[\]]/, " "); print $1 + base, $2; next}
  names && !/^\t/ {names = 0}' <<<"$dump")
[ "$base" = 1 ] || fail "ordinal base is '${base}', not 1"
[ "$slots" = 14 ] || fail "the export address table has '${slots}' entries, not 14"
if [ "$have_exports" != "$expected_exports" ]; then
  fail "exports (ordinal name) differ from the entry points:"
  diff <(echo "$expected_exports") <(echo "$have_exports") || true
fi
# "[   1] +base[   2] 15e0 Export RVA": the address of each ordinal.
addresses=$(awk '/\+base\[ *[0-9]+\] [0-9a-f]+ Export RVA/ {
  sub(/.*\+base\[ */, ""); sub(/\]/, ""); print $1, $2}' <<<"$dump")
shared=$(for ordinal in $unsupported; do awk -v o="$ordinal" '$1 == o {print $2}' <<<"$addresses"; done | sort -u)
[ "$(wc -l <<<"$shared")" = 1 ] && [ -n "$shared" ] ||
  fail "the six unsupported entries are not one function: addresses $(echo $shared)"

# ---- imports -----------------------------------------------------------------
imports=$(awk '/DLL Name:/ {print $3}' <<<"$dump")
[ -n "$imports" ] || fail "no import table found"
while read -r name; do
  [ -z "$name" ] && continue
  case "${name,,}" in
    kernel32.dll | msvcrt.dll | api-ms-win-*) ;;
    *) fail "imports from $name, outside KERNEL32.dll, msvcrt.dll and api-ms-win-*" ;;
  esac
done <<<"$imports"

# ---- no `long` in the interface or the module ------------------------------------
# Comments are blanked (newlines kept, so line numbers stay right) before the
# search.
long_hits=$(cd "$root" && find include platform raster format modes engine api -type f \
    \( -name '*.h' -o -name '*.cpp' -o -name '*.c' -o -name '*.inc' \) -print0 | sort -z |
  xargs -0 perl -0777 -ne '
    s{/\*.*?\*/}{ (my $c = $&) =~ s/[^\n]//g; $c }gse;
    s{//[^\n]*}{}g;
    my $n = 0;
    for my $line (split /\n/, $_, -1) { $n++; print "$ARGV:$n: $line\n" if $line =~ /\blong\b/ }')
[ -z "$long_hits" ] || fail "'long' in the module or its interface:
$long_hits"

echo "exports: $(wc -l <<<"$have_exports") names; imports: $(echo $imports)"
if [ "$failures" -gt 0 ]; then
  echo "$dll: $failures check(s) failed"
  exit 1
fi
echo "$dll: exports, imports and the 'long' check pass"
