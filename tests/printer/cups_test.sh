#!/usr/bin/env bash
# The printer application behind CUPS, as most Linux users print: the
# application's server on a free loopback port, a private cupsd of this
# run's own (its configuration, spool, cache, state and logs in the test's
# folder, its own loopback port, never the machine's cupsd or its files),
# the application's printers added to it as IPP Everywhere queues with
# `lpadmin -m everywhere`, and documents printed with `lp`: multi-page PDFs
# on two paper sizes, a text file and a JPEG, at each quality and in
# monochrome.  Every output is checked with `rasterout inspect`: print mode,
# page count and the page's size at the resolution each quality gives.
# Then ipptool's standard suites against the application.  Every wait is
# bounded; both servers are stopped whatever happens.  Ends with "N passed,
# M failed"; exits 77 (skipped) when not run as root, which cupsd needs.
#
#   cups_test.sh PRINTER_APP RASTEROUT_TOOL MAKE_DOCUMENT SOURCE_DIR
set -uo pipefail
app_path=$1 tool=$2 make_document=$3 source_dir=$4
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: cupsd runs its filters as the lp user and must be started as root"
  exit 77
fi
for program in cupsd lpadmin lp lpstat gs; do
  command -v "$program" >/dev/null || { echo "$program is missing: run scripts/install-deps.sh"; exit 1; }
done
# shellcheck source=server_harness.sh
source "$source_dir/server_harness.sh"

cupsd_pid=""
stop_cupsd() {
  [ -n "$cupsd_pid" ] || return 0
  kill -TERM "$cupsd_pid" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$cupsd_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$cupsd_pid" 2>/dev/null
  wait "$cupsd_pid" 2>/dev/null
  cupsd_pid=""
}
cleanup() {
  stop_cupsd
  stop_server
  if [ "$failed" -ne 0 ] && [ -f "$cups/log/error_log" ]; then
    echo "---- last lines of cupsd's log"
    grep -E '^(E|W) ' "$cups/log/error_log" | tail -30
  fi
  harness_cleanup
}
harness_init "$app_path" "$source_dir"
trap cleanup EXIT
# cupsd's filters run as lp: they must reach its folders through this one.
chmod 0711 "$work"
cups=$work/cups
mkdir -p "$work/docs" "$work/results" "$work/output" "$cups/etc" "$cups/log"

# ---- the application ----------------------------------------------------------
if ! start_server -o output-directory="$work/output"; then
  fail "the application's server starts"; echo "$passed passed, $failed failed"; exit 1
fi
pass "the application's server starts on port $port"
declare -A driver_of=([Office-Four]=rasterout_4ink [Studio-Eight]=rasterout_8ink)
for printer in Office-Four Studio-Eight; do
  mkdir -p "$work/output/$printer"
  check "add $printer to the application" \
    app add -d "$printer" -m "${driver_of[$printer]}" -v "file://$work/output/$printer"
done

# ---- the private cupsd ----------------------------------------------------------
cups_port=""
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 40000))
  [ "$candidate" != "$port" ] && ! port_taken "$candidate" && { cups_port=$candidate; break; }
done
# Loopback only, no browsing, and no authentication for this run's own
# administration (root on loopback, in a folder no one else can enter).
cat >"$cups/etc/cupsd.conf" <<EOF
Listen 127.0.0.1:$cups_port
Browsing No
LogLevel info
MaxLogSize 0
DefaultAuthType None
WebInterface No
<Location />
  Order allow,deny
  Allow 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
cat >"$cups/etc/cups-files.conf" <<EOF
ServerRoot $cups/etc
RequestRoot $cups/spool
CacheDir $cups/cache
StateDir $cups/state
TempDir $cups/spool/tmp
ErrorLog $cups/log/error_log
AccessLog $cups/log/access_log
PageLog $cups/log/page_log
User lp
Group lp
SystemGroup root
EOF
# The folders cupsd would make in a system installation, owned as it wants them.
install -d -m 0710 -g lp "$cups/spool"
install -d -m 1770 -g lp "$cups/spool/tmp"
install -d -m 0770 -g lp "$cups/cache"
install -d -m 0755 "$cups/state"
export CUPS_SERVER=localhost:$cups_port
cupsd -f -c "$cups/etc/cupsd.conf" -s "$cups/etc/cups-files.conf" >"$cups/log/cupsd.out" 2>&1 &
cupsd_pid=$!
cups_up() { port_taken "$cups_port" && timeout 10 lpstat -r >/dev/null 2>&1; }
for _ in $(seq 150); do
  cups_up && break
  kill -0 "$cupsd_pid" 2>/dev/null || break
  sleep 0.2
done
if ! cups_up; then
  fail "the private cupsd starts on port $cups_port: $(cat "$cups/log/cupsd.out" "$cups/log/error_log" 2>/dev/null | tail -5)"
  echo "$passed passed, $failed failed"; exit 1
fi
pass "the private cupsd starts on port $cups_port"

# cupsd makes an IPP Everywhere queue's PPD after lpadmin returns, and
# takes documents for it only once it has: each queue is waited for until
# it lists PDF among its formats.
cat >"$work/formats.test" <<'EOF'
{
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes document-format-supported
  STATUS successful-ok
  EXPECT document-format-supported WITH-VALUE application/pdf
}
EOF
queue_ready() {
  for _ in $(seq 150); do
    timeout 10 ipptool -q "ipp://localhost:$cups_port/printers/$1" "$work/formats.test" && return 0
    sleep 0.2
  done
  return 1
}
for printer in Office-Four Studio-Eight; do
  check "lpadmin adds $printer as an IPP Everywhere queue" \
    timeout 120 lpadmin -p "$printer" -E -v "ipp://localhost:$port/ipp/print/$printer" -m everywhere
  check "the $printer queue takes PDF" queue_ready "$printer"
done
# What CUPS was told: each quality asks for a resolution the printer offers
# (the draft row halves its second figure; CUPS doubles the rows back).
ppd=$cups/etc/ppd/Studio-Eight.ppd
for _ in $(seq 150); do [ -s "$ppd" ] && break; sleep 0.2; done
check "the queue's draft quality is 300 dpi and high 600 dpi" \
  bash -c 'grep -q "cupsPrintQuality Draft: .*HWResolution\[300 " "$1" && grep -q "cupsPrintQuality High: .*HWResolution\[600 600\]" "$1"' _ "$ppd"

# ---- documents ----------------------------------------------------------------
# framed.pdf WIDTH_PT HEIGHT_PT PAGES: each page framed 20 pt inside its
# edges (a 10 pt band), so that a decoded page's extent shows the paper's
# size at the resolution; a different blue on each page, full cyan in all.
make_pdf() {
  local out=$1 w=$2 h=$3 pages=$4
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS="$w" -dDEVICEHEIGHTPOINTS="$h" \
    -dFIXEDMEDIA -sOutputFile="$out" -c "1 1 $pages { /n exch def
      0 n 5 div 1 setrgbcolor 10 setlinewidth
      25 25 $w 50 sub $h 50 sub rectstroke
      0 setgray /Helvetica findfont 40 scalefont setfont 72 $h 2 div moveto (page) show
      showpage } for" || fail "make $out"
}
make_pdf "$work/docs/a4.pdf" 595 842 3
make_pdf "$work/docs/letter.pdf" 612 792 2
"$make_document" jpeg "$work/docs/photo.jpeg" 480 640 || fail "make photo.jpeg"
# Two pages of text: a form feed ends the first.
{
  for n in $(seq 30); do echo "line $n of a plain text document printed through CUPS"; done
  printf '\f'
  for n in $(seq 31 40); do echo "line $n"; done
} >"$work/docs/notes.txt"

# ---- jobs ---------------------------------------------------------------------
# printer document quality colour media | expected: mode level pages dpi size
# (size "frame": the page's extent ends 20 pt inside the paper; "fit": an
# image fitted within the paper's 3 mm margins; "within": inside the paper).
# Through CUPS a PDF or text is sent as Apple raster, draft and normal at
# the lower of the printer's two resolutions and high at the upper; a JPEG
# is sent as it is and the printer gives draft the lower, normal and high
# the upper.
jobs_table=(
  "Studio-Eight a4.pdf draft color iso_a4_210x297mm | 22 5 3 300 frame"
  "Studio-Eight letter.pdf normal color na_letter_8.5x11in | 18 10 2 300 frame"
  "Studio-Eight a4.pdf high color iso_a4_210x297mm | 28 5 3 600 frame"
  "Office-Four letter.pdf normal monochrome na_letter_8.5x11in | 7 10 2 300 frame"
  "Office-Four notes.txt draft color iso_a4_210x297mm | 7 15 2 300 within"
  "Studio-Eight notes.txt high monochrome na_letter_8.5x11in | 28 5 2 600 within"
  "Studio-Eight photo.jpeg high color iso_a4_210x297mm | 28 5 1 600 fit"
  "Office-Four photo.jpeg draft monochrome na_letter_8.5x11in | 7 15 1 300 fit"
)
declare -A quality_enum=([draft]=3 [normal]=4 [high]=5)
declare -A paper_mm=([iso_a4_210x297mm]="210 297" [na_letter_8.5x11in]="215.9 279.4")

# wait_printed PRINTER: until CUPS has no job left for the queue, the
# printer none either, and its folder (emptied before the job) holds a
# file; prints that file's name, or nothing after 300 s or once both
# have been idle for 10 s with no file (the job failed on the way).
wait_printed() {
  local printer=$1 output idle=0
  for _ in $(seq 1500); do
    if [ -z "$(lpstat -o "$printer" 2>/dev/null)" ] &&
       ! app jobs -d "$printer" | awk '$2 ~ /pending|held|processing/ {busy = 1} END {exit !busy}'; then
      output=$(find "$work/output/$printer" -type f -print -quit)
      [ -n "$output" ] && { echo "$output"; return; }
      idle=$((idle + 1))
      [ "$idle" -ge 50 ] && return
    else
      idle=0
    fi
    sleep 0.2
  done
}
# pgm_inked FILE: whether a decoded plane has any dot with ink
pgm_inked() {
  local header
  header=$(head -n 3 "$1" | wc -c)
  [ "$(tail -c +$((header + 1)) "$1" | tr -d '\000' | head -c 1 | wc -c)" -eq 1 ]
}

for n in "${!jobs_table[@]}"; do
  read -r printer document quality colour media _ mode level pages dpi size <<<"${jobs_table[$n]}"
  what="$printer via CUPS: $document, $quality, $colour, $media"
  find "$work/output/$printer" -type f -delete
  if ! timeout 60 lp -d "$printer" -o print-quality="${quality_enum[$quality]}" -o print-color-mode="$colour" \
      -o media="$media" "$work/docs/$document" >"$work/results/lp$n.txt" 2>&1; then
    fail "$what: lp refuses it: $(cat "$work/results/lp$n.txt")"; continue
  fi
  output=$(wait_printed "$printer")
  if [ -z "$output" ]; then
    fail "$what: no output ($(lpstat -l -o "$printer" 2>&1 | tail -2))"; continue
  fi
  planes=$work/results/job$n
  if ! "$tool" inspect --mode "$mode" --level "$level" --resolution "${dpi}x${dpi}" --planes-out "$planes" \
      "$output" >"$planes.txt" 2>&1; then
    fail "$what: inspect refuses the output as mode $mode level $level at $dpi dpi: $(head -3 "$planes.txt")"
    continue
  fi
  check "$what: $pages page(s) in mode $mode level $level at $dpi dpi" grep -q "valid, $pages page" "$planes.txt"

  # The decoded page runs to the end of its last written band (8 or 16
  # lines) and its width to the last dot of the longest line.
  read -r mm_w mm_h <<<"${paper_mm[$media]}"
  page_w=$(awk -v mm="$mm_w" -v dpi="$dpi" 'BEGIN {printf "%d", mm * dpi / 25.4}')
  page_h=$(awk -v mm="$mm_h" -v dpi="$dpi" 'BEGIN {printf "%d", mm * dpi / 25.4}')
  inset=$((20 * dpi / 72)) margin=$((300 * dpi / 2540)) slack=$((dpi / 50))
  for p in $(seq "$pages"); do
    read -r got_w got_h <<<"$(sed -n "s/^page $p: decoded \([0-9]*\) x \([0-9]*\) pixels$/\1 \2/p" "$planes.txt")"
    got_w=${got_w:-0} got_h=${got_h:-0}
    case "$size" in
      frame) ok=$(( got_w >= page_w - inset - slack && got_w <= page_w - inset + slack &&
                    got_h >= page_h - inset - slack && got_h <= page_h - inset + slack + 16 )) ;;
      fit) ok=$(( got_w <= page_w + 8 && got_h <= page_h + 16 &&
                  (got_w >= page_w - 2 * margin - 8 || got_h >= page_h - 2 * margin - 16) )) ;;
      within) ok=$(( got_w > 0 && got_w <= page_w && got_h > 0 && got_h <= page_h + 16 )) ;;
    esac
    check "$what: page $p decodes to $got_w x $got_h on a $page_w x $page_h page ($size)" test "$ok" = 1
    if [ "$colour" = monochrome ]; then
      black=3; [ "$printer" = Studio-Eight ] && black=5  # k in CMYk and in CMYcmkHL
      inked=""
      for plane in "$planes"/page-$p-plane-*.pgm; do
        pgm_inked "$plane" && inked+="$(basename "$plane" .pgm | sed 's/.*plane-//') "
      done
      check "$what: page $p has ink on black only (inked planes: ${inked:-none})" test "$inked" = "$black "
    elif [ "$document" != notes.txt ]; then
      check "$what: page $p has cyan ink" pgm_inked "$planes/page-$p-plane-0.pgm"
    fi
  done
done

# ---- ipptool's standard suites --------------------------------------------------
# IPP Everywhere's suite and IPP/2.0's, with PWG raster.  (IPP/2.1 and
# 2.2 ask for operations libpappl 1.3.1 does not have.)  The suites cancel
# a job as soon as it is printed; a JPEG job is printed on a thread of its
# own, and libpappl 1.3.1 lets a cancel that comes before that thread
# starts list the job twice among the completed ones, which crashes the
# server when they are cleaned.  PWG raster is printed as it arrives, so a
# cancel always finds its job started or done.
"$make_document" pwg "$work/docs/page.pwg" 1800 3000 600 srgb 1 || fail "make page.pwg"
# ipptool stops a suite at the first failure in a file it includes (the
# Everywhere suite includes IPP/2.0's, which includes 1.1's) and may still
# exit 0, so a suite passes only when its report lists no failure either.
suite() {  # suite PRINTER TEST DOCUMENT: quiet unless it fails
  local log=$work/results/ipptool-$2-$(basename "$3").txt
  (cd /usr/share/cups/ipptool && timeout 280 ipptool -T 60 -t -f "$3" "ipp://localhost:$port/ipp/print/$1" "$2") \
    >"$log" 2>&1 && ! grep -q '\[FAIL\]' "$log" && return 0
  grep -E 'FAIL|EXPECTED|GOT' "$log" | head -20
  return 1
}
# What each printer says of itself beyond the suites: one supply per ink
# of its colour order, of unknown level, and the two resolutions.
# (ipptool takes no variable in COUNT: the file is written per printer.)
description_test() {  # description_test INKS: prints the test's file name
  cat >"$work/description-$1.test" <<EOF
{
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  STATUS successful-ok
  EXPECT printer-supply COUNT $1 WITH-ALL-VALUES "/level=-2;/"
  EXPECT printer-supply-description COUNT $1
  EXPECT printer-resolution-supported COUNT 2 WITH-VALUE 300dpi
  EXPECT printer-resolution-supported WITH-VALUE 600dpi
  EXPECT orientation-requested-default WITH-VALUE 3
  EXPECT print-rendering-intent-supported COUNT 1 WITH-VALUE auto
}
EOF
  echo "$work/description-$1.test"
}
declare -A inks_of=([Office-Four]=4 [Studio-Eight]=6)  # CMYk; CMYcmk (H and L have no colour)
for printer in Office-Four Studio-Eight; do
  check "$printer lists ${inks_of[$printer]} inks of unknown level, 300 and 600 dpi, portrait" \
    timeout 60 ipptool -t "ipp://localhost:$port/ipp/print/$printer" "$(description_test "${inks_of[$printer]}")"
done
check "ipptool ipp-everywhere.test passes" suite Office-Four ipp-everywhere.test "$work/docs/page.pwg"
check "ipptool ipp-2.0.test passes" suite Studio-Eight ipp-2.0.test "$work/docs/page.pwg"

# ---- stop both --------------------------------------------------------------------
stop_cupsd
check "the application shuts down" app shutdown
status=timeout
if wait_server_exit 30; then wait "$server_pid"; status=$?; server_pid=""; fi
check "the application exits cleanly (status $status)" test "$status" = 0
if grep -qE 'Sanitizer|runtime error' "$work/server.out"; then
  fail "the application reported errors:"
  grep -vE '^    #[0-9]+ .* in (\?\?|start_thread|clone3)' "$work/server.out" | head -150
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
