#!/usr/bin/env bash
# The printer application as a user runs it: a server on a free loopback
# port with its own state and spool directories, printers whose devices are
# files, documents of every kind submitted with several qualities, colour
# modes and resolutions, every output checked with `rasterout inspect`,
# ipptool's standard tests, the fault cases (a malformed document, a device
# that takes no bytes, a cancel mid-page), the web page in headless
# Chromium, and a clean shutdown.  Every wait is bounded; the server is
# stopped whatever happens.  Ends with "N passed, M failed".
#
#   printer_test.sh PRINTER_APP RASTEROUT_TOOL MAKE_DOCUMENT SOURCE_DIR
set -uo pipefail
app_path=$1 tool=$2 make_document=$3 source_dir=$4
# shellcheck source=server_harness.sh
source "$source_dir/server_harness.sh"

harness_init "$app_path" "$source_dir"
trap harness_cleanup EXIT
mkdir -p "$work/docs" "$work/results" "$work/out"

# ---- start the server on a free port ------------------------------------------
if ! start_server -o output-directory="$work/out"; then fail "the server starts"; echo "$passed passed, $failed failed"; exit 1; fi
pass "the server starts on port $port"
base=ipp://localhost:$port/ipp/print

listening=$(ss -Hltn "sport = :$port" | awk '{print $4}')
check "it listens on loopback only ($(echo $listening))" \
  bash -c '[ -n "$1" ] && ! grep -qvE "^(127\.0\.0\.1|\[::1\]):" <<<"$1"' _ "$listening"
check "its state and spool directories are private (0700)" \
  test "$(stat -c %a "$work/state" "$work/spool" | sort -u)" = 700

# ---- printers -----------------------------------------------------------------
mkdir -p "$work/out/four" "$work/out/eight"
check "add a four-ink printer" app add -d Office-Four -m rasterout_4ink -v "file://$work/out/four"
check "add an eight-ink printer" app add -d Studio-Eight -m rasterout_8ink -v "file://$work/out/eight"
# A device that takes no bytes: /dev/full's node inside the output folder.
full_device=""
if mknod "$work/out/full" c 1 7 2>/dev/null; then
  full_device=yes
  check "add a printer whose device takes no bytes" app add -d Full-Device -m rasterout_8ink -v "file://$work/out/full"
else
  echo "skip: no device node can be made here (not root): the full-device case is left out"
fi
refused() { ! "$@" 2>/dev/null; }
check "a printer whose device is in a missing folder is refused" \
  refused app add -d Nowhere -m rasterout_8ink -v "file://$work/missing/out.prn"
check "a second printer of an existing name is refused" \
  refused app add -d Studio-Eight -m rasterout_4ink -v "file://$work/out/four"

# The web page's Add Printer form, posted as a browser would: its CSRF
# token comes from the page itself.
mkdir -p "$work/out/web"
token=$(curl -s --max-time 60 "http://localhost:$port/addprinter" |
  sed -n 's/.*name="session" value="\([^"]*\)".*/\1/p' | head -1)
code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 60 --data-urlencode "session=$token" \
  --data-urlencode printer_name=Web-Added --data-urlencode driver_name=rasterout_4ink \
  --data-urlencode "device_uri=file://$work/out/web" "http://localhost:$port/addprinter")
check "add a printer with the web page's form (HTTP $code, token ${token:0:8}...)" test "$code" = 302

# ---- printer ids: the same over IPP as in the state file ------------------------
# ipp_ids / state_ids: "NAME=ID ..." of the printers the state file lists,
# sorted by name, as IPP reports them and as the state file holds them.
state_file=$work/state/rasterout-printer.state
state_ids() {
  grep '^<Printer ' "$state_file" 2>/dev/null | sed -E 's/.* id="([0-9]*)".* name="([^"]*)".*/\2=\1/' | sort | tr '\n' ' '
}
ipp_ids() {
  local entry printer
  for entry in $(state_ids); do
    printer=${entry%=*}
    printf '%s=%s ' "$printer" "$(ipptool -T 20 -tv "ipp://localhost:$port/ipp/print/$printer" \
      get-printer-attributes.test 2>/dev/null | sed -n 's/^ *printer-id (integer) = //p' | head -1)"
  done
}
# wait_saved COUNT: until the state file lists COUNT printers (the server
# saves when its loop wakes, every second), 30 s at most
wait_saved() {
  for _ in $(seq 150); do
    [ "$(grep -c '^<Printer ' "$state_file" 2>/dev/null)" = "$1" ] && return 0
    sleep 0.2
  done
  return 1
}
# ids_are_one_to_n "NAME=ID ...": the ids are 1, 2, ... n, each once: none
# is 0, none is shared, and no failed addition used one up.
ids_are_one_to_n() {
  [ "$(tr ' ' '\n' <<<"$1" | sed -n 's/.*=//p' | sort -n | tr '\n' ' ')" = "$(seq -s ' ' "$(wc -w <<<"$1")") " ]
}
printer_count=3; [ -n "$full_device" ] && printer_count=4
check "the state file lists the $printer_count printers" wait_saved "$printer_count"
saved_ids=$(state_ids)
check "IPP reports each printer's id as the state file holds it ($(ipp_ids) against $saved_ids)" \
  test "$(ipp_ids)" = "$saved_ids"
check "the ids are 1 to $printer_count, one each ($saved_ids)" ids_are_one_to_n "$saved_ids"

# ---- documents ----------------------------------------------------------------
doc() { "$make_document" "$@" || fail "make_document $*"; }
doc png "$work/docs/wide.png" 600 400
doc jpeg "$work/docs/photo.jpeg" 480 640
doc pwg "$work/docs/two-pages.pwg" 1800 3000 600 srgb 2     # 3x5 in at 600 dpi
doc pwg "$work/docs/gray.pwg" 900 1500 300 sgray 1          # 3x5 in at 300 dpi
doc pwg "$work/docs/cut-short.pwg" 900 1500 300 srgb 2 truncate
doc pwg "$work/docs/low-resolution.pwg" 450 750 150 srgb 1  # 3x5 in at 150 dpi
head -c 1500 "$work/docs/wide.png" >"$work/docs/cut-short.png"

# ---- jobs of every kind ---------------------------------------------------------
# printer document quality colour dpi media | expected: mode level pages size
# (size "exact": the decoded page is the document's own; "fit": the image
# is fitted within the paper's 3 mm margins at that resolution)
jobs_table=(
  "Office-Four wide.png draft monochrome 300 na_index-3x5_3x5in | 7 15 1 fit"
  "Office-Four photo.jpeg normal color 600 na_index-3x5_3x5in | 7 10 1 fit"
  "Office-Four two-pages.pwg high color 600 na_index-3x5_3x5in | 7 10 2 exact"
  "Studio-Eight wide.png high color 600 na_index-3x5_3x5in | 28 5 1 fit"
  "Studio-Eight photo.jpeg draft monochrome 300 na_index-4x6_4x6in | 22 5 1 fit"
  "Studio-Eight gray.pwg normal monochrome 300 na_index-3x5_3x5in | 18 10 1 exact"
  "Studio-Eight wide.png normal color 600 na_index-4x6_4x6in | 18 10 1 fit"
)
declare -A media_inches=([na_index-3x5_3x5in]="3 5" [na_index-4x6_4x6in]="4 6")

# Images are queued at once: each printer works through its queue while
# the other printer's jobs run beside it.  PAPPL streams PWG raster instead
# of spooling it, so such a job goes to an idle printer (a busy one answers
# server-error-busy, and libpappl 1.3.1 has been seen to hang after that).
declare -a submitted
declare -A final_state
wait_printer_idle() {
  local k
  for k in "${!submitted[@]}"; do
    read -r other _ <<<"${jobs_table[$k]}"
    [ "$other" = "$1" ] && [ -z "${final_state[$k]:-}" ] && final_state[$k]=$(wait_job "$other" "${submitted[$k]}")
  done
}
for n in "${!jobs_table[@]}"; do
  read -r printer document quality colour dpi media _ <<<"${jobs_table[$n]}"
  case "$document" in *.pwg) wait_printer_idle "$printer";; esac
  # Each job's document gets a name of its own: the file device names its output after it.
  cp "$work/docs/$document" "$work/docs/job$n-$document"
  out=$(app submit -d "$printer" -o print-quality="$quality" -o print-color-mode="$colour" \
    -o printer-resolution="${dpi}dpi" -o media="$media" "$work/docs/job$n-$document")
  submitted[$n]=$(job_id "$out")
  [ -n "${submitted[$n]}" ] || final_state[$n]="refused at submission"
done

# pgm_inked FILE: whether a decoded plane has any dot with ink
pgm_inked() {
  local header
  header=$(head -n 3 "$1" | wc -c)
  [ "$(tail -c +$((header + 1)) "$1" | tr -d '\000' | head -c 1 | wc -c)" -eq 1 ]
}

for n in "${!jobs_table[@]}"; do
  read -r printer document quality colour dpi media _ mode level pages size <<<"${jobs_table[$n]}"
  what="$printer: $document, $quality, $colour, $dpi dpi"
  state=${final_state[$n]:-$(wait_job "$printer" "${submitted[$n]}")}
  if [ "$state" != completed ]; then fail "$what: job ${submitted[$n]} ended $state: $(job_message "$printer" "${submitted[$n]}")"; continue; fi
  dir=$work/out/four; [ "$printer" = Studio-Eight ] && dir=$work/out/eight
  # Each job's own file: its id and its name.
  output=$dir/${submitted[$n]}-job$n-$document.prn
  planes=$work/results/job$n
  if ! "$tool" inspect --mode "$mode" --level "$level" --resolution "${dpi}x${dpi}" --planes-out "$planes" \
      "$output" >"$planes.txt" 2>&1; then
    fail "$what: inspect refuses the output: $(head -3 "$planes.txt")"; continue
  fi
  check "$what: $pages page(s) in mode $mode level $level" grep -q "valid, $pages page" "$planes.txt"

  # The decoded page against the document's size at this resolution (the
  # PWG raster documents are made at their paper's size).  Its
  # lines run to the end of the last written band (8 or 16 lines), its width
  # to the last dot of the longest line (at most one byte's pixels more).
  read -r inches_w inches_h <<<"${media_inches[$media]}"
  page_w=$((inches_w * dpi)) page_h=$((inches_h * dpi)) margin=$((300 * dpi / 2540))
  for p in $(seq "$pages"); do
    read -r got_w got_h <<<"$(sed -n "s/^page $p: decoded \([0-9]*\) x \([0-9]*\) pixels$/\1 \2/p" "$planes.txt")"
    if [ "$size" = exact ]; then
      ok=$(( got_w >= page_w && got_w < page_w + 8 && got_h >= page_h && got_h < page_h + 16 ))
    else
      # Auto-rotation may turn the image; either way it stays within the paper and reaches two margins.
      ok=$(( got_w <= page_w + 8 && got_h <= page_h + 16 &&
             (got_w >= page_w - 2 * margin - 8 || got_h >= page_h - 2 * margin - 16) ))
    fi
    check "$what: page $p decodes to ${got_w:-?} x ${got_h:-?} for a ${page_w} x ${page_h} page ($size)" test "$ok" = 1
    # Monochrome is black only; colour puts cyan on the page too.
    if [ "$colour" = monochrome ]; then
      black=3; [ "$printer" = Studio-Eight ] && black=5  # k in CMYk and in CMYcmkHL
      inked=""
      for plane in "$planes"/page-$p-plane-*.pgm; do
        pgm_inked "$plane" && inked+="$(basename "$plane" .pgm | sed 's/.*plane-//') "
      done
      check "$what: page $p has ink on black only (inked planes: ${inked:-none})" test "$inked" = "$black "
    else
      check "$what: page $p has cyan ink" pgm_inked "$planes/page-$p-plane-0.pgm"
    fi
  done
done

# ---- ipptool's standard tests -------------------------------------------------
ipptool_test() {  # ipptool_test PRINTER TEST [ipptool options]: quiet unless it fails
  local printer=$1 test=$2; shift 2
  ipptool -T 60 -t "$@" "$base/$printer" "$test" >"$work/ipptool-$test.txt" 2>&1 ||
    { grep -E 'FAIL|EXPECTED|GOT' "$work/ipptool-$test.txt" | head -20; return 1; }
}
check "ipptool get-printer-attributes.test passes" ipptool_test Office-Four get-printer-attributes.test
check "ipptool print-job.test passes" ipptool_test Studio-Eight print-job.test -f "$work/docs/photo.jpeg"

# Page overrides, on the printer that has had no job: the refused requests
# leave no job behind, the one whose overrides only select prints.
if ipptool -T 60 -t -f "$work/docs/photo.jpeg" "$base/Web-Added" "$source_dir/overrides.test" \
    >"$work/ipptool-overrides.txt" 2>&1; then
  pass "ipptool overrides.test passes"
else
  fail "ipptool overrides.test passes: $(grep -E 'FAIL|EXPECTED|GOT' "$work/ipptool-overrides.txt" | head -20)"
fi
# The refused requests made no job but the one created before its refused
# document, which the suite cancels.
overrides_jobs=$(app jobs -d Web-Added | awk '{print $4 "=" $2}' | sort | tr '\n' ' ')
check "... and made two jobs ($overrides_jobs)" \
  bash -c '[[ $1 =~ ^overrides-selected=[a-z]+\ overrides-sent-later=canceled\ $ ]]' _ "$overrides_jobs"
id=$(app jobs -d Web-Added | awk '$4 == "overrides-selected" {print $1}')
state=$(wait_job Web-Added "$id")
check "the job whose overrides only select completes ($state)" test "$state" = completed
check "... and its output is valid" "$tool" inspect --mode 7 --level 10 "$work/out/web/$id-overrides-selected.prn" >/dev/null

# ---- faults: each fails its job, with a message, and the server goes on -------
check "the printers are idle again" wait_idle Studio-Eight
expect_failure() {  # expect_failure WHAT PRINTER SUBMIT_OUTPUT PATTERN_OF_MESSAGE
  local id state message
  id=$(job_id "$3")
  state=$(wait_job "$2" "$id")
  message=$(job_message "$2" "$id")
  check "$1: job aborted ($state) with a message naming the cause ($message)" \
    bash -c '[ "$1" = aborted ] && grep -qiE "$2" <<<"$3"' _ "$state" "$4" "$message"
}
expect_failure "a PWG raster cut short in its second page" Studio-Eight \
  "$(app submit -d Studio-Eight -o printer-resolution=300dpi "$work/docs/cut-short.pwg")" "page 2"
check "the printers are idle again" wait_idle Studio-Eight
expect_failure "a PWG raster at a resolution the printer does not offer" Studio-Eight \
  "$(app submit -d Studio-Eight "$work/docs/low-resolution.pwg")" "150x150 dpi is not one"
expect_failure "a PNG cut short" Studio-Eight \
  "$(app submit -d Studio-Eight "$work/docs/cut-short.png")" "."
[ -n "$full_device" ] && expect_failure "a device that takes no bytes" Full-Device \
  "$(app submit -d Full-Device -o media=na_index-3x5_3x5in "$work/docs/wide.png")" "device"


# Cancel mid-page: a legal page at 600 dpi in 16 levels takes long enough
# to catch it once the first chunks are on the device.
cp "$work/docs/wide.png" "$work/docs/long.png"
id=$(job_id "$(app submit -d Studio-Eight -o print-quality=high -o printer-resolution=600dpi \
  -o media=na_legal_8.5x14in "$work/docs/long.png")")
for _ in $(seq 300); do
  [ -s "$work/out/eight/.$id-long.png.prn.part" ] && break
  sleep 0.1
done
check "cancel a job mid-page" app cancel -d Studio-Eight -j "$id"
state=$(wait_job Studio-Eight "$id")
check "the cancelled job ends cancelled ($state, $(job_message Studio-Eight "$id"))" test "$state" = canceled
# A job that did not complete leaves no file; those that did each left theirs.
check "the failed and cancelled jobs left no file ($(ls -A "$work/out/eight" | grep -E 'cut-short|low-resolution|long' | tr '\n' ' '))" \
  bash -c '! ls -A "$1" | grep -qE "cut-short|low-resolution|long"' _ "$work/out/eight"

doc png "$work/docs/after.png" 300 200
id=$(job_id "$(app submit -d Studio-Eight -o media=na_index-3x5_3x5in "$work/docs/after.png")")
check "after the faults the server still prints" test "$(wait_job Studio-Eight "$id")" = completed
check "... and its output is valid" "$tool" inspect --mode 18 --level 10 "$work/out/eight/$id-after.png.prn" >/dev/null

# ---- the web interface in headless Chromium ---------------------------------------
chromium_flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
                --disable-component-update --disable-sync "--user-data-dir=$work/chromium")
[ "$(id -u)" -eq 0 ] && chromium_flags+=(--no-sandbox)
timeout 60 chromium "${chromium_flags[@]}" --dump-dom "http://localhost:$port/Studio-Eight" \
  >"$work/page.html" 2>"$work/chromium.log"
check "the printer's web page names it" grep -q "Studio-Eight" "$work/page.html"

# ---- shutdown -----------------------------------------------------------------------
check "shutdown" app shutdown
status=timeout
if wait_server_exit 60; then wait "$server_pid"; status=$?; server_pid=""; fi
check "the server exits cleanly (status $status)" test "$status" = 0

# ---- printer ids after a restart ----------------------------------------------------
# The saved printers keep their ids, and a printer added now gets the next one.
cp "$work/server.out" "$work/server-first.out"
# With no server, a sub-command says so instead of starting one of its own
# with the default folders (libpappl's way); one started just before the
# server waits for it.
no_server() { local out; out=$(app printers 2>&1); [ $? = 1 ] && grep -q "no server answers" <<<"$out"; }
check "with no server running, printers says so" no_server
check "... and starts no server of its own" bash -c '! pgrep -f "^$1 server" >/dev/null' _ "$work/bin/$name"
app printers >"$work/early.txt" 2>&1 &
early_pid=$!
if start_server -o output-directory="$work/out"; then
  wait "$early_pid"
  early_status=$?
  check "printers run just before the server waits for it and lists the printers (status $early_status)" \
    bash -c '[ "$1" = 0 ] && grep -qx "Studio-Eight" "$2"' _ "$early_status" "$work/early.txt"
  check "after a restart IPP reports the saved ids ($(ipp_ids))" test "$(ipp_ids)" = "$saved_ids"
  check "add a printer after the restart" app add -d Late-Comer -m rasterout_8ink -v "file://$work/out/eight"
  check "the state file lists $((printer_count + 1)) printers" wait_saved $((printer_count + 1))
  expected=$(printf '%s\n' $saved_ids "Late-Comer=$((printer_count + 1))" | sort | tr '\n' ' ')
  check "the new printer has the next id, over IPP as in the state file ($(ipp_ids))" \
    test "$(ipp_ids)" = "$expected" -a "$(state_ids)" = "$expected"
  check "shutdown after the restart" app shutdown
  status=timeout
  if wait_server_exit 60; then wait "$server_pid"; status=$?; server_pid=""; fi
  check "... and the server exits cleanly (status $status)" test "$status" = 0
else
  fail "the server starts again on its saved state"
fi
cat "$work/server-first.out" >>"$work/server.out"
if grep -qE 'Sanitizer|runtime error' "$work/server.out"; then
  fail "the server reported errors:"
  grep -vE '^    #[0-9]+ .* in (\?\?|start_thread|clone3)' "$work/server.out" | head -150
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
