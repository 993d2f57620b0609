#!/usr/bin/env bash
# The printer application when things go wrong: broken documents fail their
# job with a message naming the cause, a server killed with SIGKILL in the
# middle of a job comes back with every printer, and a stop signal ends a
# busy server within seconds, many image jobs at once each print once, raster
# documents at once are never refused busy, and queued jobs print in the order
# they arrived.  Every wait is bounded; the server is stopped
# whatever happens.  Ends with "N passed, M failed".
#
#   load_test.sh PRINTER_APP RASTEROUT_TOOL MAKE_DOCUMENT SOURCE_DIR
set -uo pipefail
app_path=$1 tool=$2 make_document=$3 source_dir=$4
# shellcheck source=server_harness.sh
source "$source_dir/server_harness.sh"

harness_init "$app_path" "$source_dir"
trap harness_cleanup EXIT
mkdir -p "$work/docs" "$work/out/four" "$work/out/eight"

# sanitizer_errors: whether the server's output holds a sanitizer's report
# (a leak, a memory or threading error, undefined behaviour)
sanitizer_errors() { grep -qE 'Sanitizer|runtime error' "$work/server.out"; }
check_clean_exit() {  # check_clean_exit WHAT: the server's output holds no sanitizer report
  if sanitizer_errors; then
    fail "$1: the server reported errors:"
    grep -vE '^    #[0-9]+ .* in (\?\?|start_thread|clone3)' "$work/server.out" | head -150
  else
    pass "$1: no sanitizer report"
  fi
}

if ! start_server -o output-directory="$work/out"; then fail "the server starts"; echo "$passed passed, $failed failed"; exit 1; fi
pass "the server starts on port $port"
check "add a four-ink printer" app add -d Office-Four -m rasterout_4ink -v "file://$work/out/four"
check "add an eight-ink printer" app add -d Studio-Eight -m rasterout_8ink -v "file://$work/out/eight"
check "set a printer's default quality" app modify -d Studio-Eight -o print-quality-default=draft

# ---- broken documents: each fails its job with the cause in words -------------
doc() { "$make_document" "$@" || fail "make_document $*"; }
doc jpeg "$work/docs/photo.jpeg" 900 600
head -c "$(($(stat -c %s "$work/docs/photo.jpeg") / 2))" "$work/docs/photo.jpeg" >"$work/docs/cut.jpeg"
# A run of bytes in the middle of the picture's data replaced by a restart
# marker libjpeg does not expect.
cp "$work/docs/photo.jpeg" "$work/docs/corrupt.jpeg"
printf '\377\320\377\321\377\322' |
  dd of="$work/docs/corrupt.jpeg" bs=1 seek=$(($(stat -c %s "$work/docs/photo.jpeg") / 2)) conv=notrunc status=none
doc pwg "$work/docs/cut.pwg" 900 1500 300 srgb 2 truncate
doc urf "$work/docs/cut.urf" 900 1500 300 srgb 2 truncate
doc pwg-header "$work/docs/tall.pwg" 5100 4294967295
doc pwg-header "$work/docs/wide.pwg" 40000 10
doc pwg-header "$work/docs/padded.pwg" 5100 10 padded

# document | pattern of the job's message
broken_table=(
  "cut.jpeg | damaged JPEG image: .*(premature end|corrupt)"
  "corrupt.jpeg | damaged JPEG image: "
  "cut.pwg | page 2: the document ends after [0-9]+ of the page's 1500 rows"
  "cut.urf | page 2: the document ends after [0-9]+ of the page's 1500 rows"
  "tall.pwg | height \(cupsHeight\) must be 1 to 2147483647 rows"
  "wide.pwg | width \(cupsWidth\) must be 1 to [0-9]+ dots"
  "padded.pwg | page 1: the page header has .*bytes per line \(cupsBytesPerLine\) that do not match"
)
for row in "${broken_table[@]}"; do
  document=${row%% | *} pattern=${row#* | }
  # Raster documents are printed as they arrive, so each goes to an idle printer.
  wait_idle Studio-Eight || fail "Studio-Eight is idle before $document"
  id=$(job_id "$(app submit -d Studio-Eight -o printer-resolution=300dpi "$work/docs/$document")")
  state=$(wait_job Studio-Eight "$id")
  message=$(job_message Studio-Eight "$id")
  check "$document: job aborted ($state) with a message naming the cause ($message)" \
    bash -c '[ "$1" = aborted ] && grep -qiE "$2" <<<"$3"' _ "$state" "$pattern" "$message"
done
id=$(job_id "$(app submit -d Studio-Eight -o print-quality=normal -o media=na_index-3x5_3x5in \
  "$work/docs/photo.jpeg")")
check "after the broken documents a JPEG prints" test "$(wait_job Studio-Eight "$id")" = completed
check "... and its output is valid" "$tool" inspect --mode 18 --level 10 "$work/out/eight/$id-photo.jpeg.prn"

# ---- a stop signal ends a busy server within seconds ---------------------------
# Six letter pages at 1200 dpi in 16 levels keep the printer busy for half a
# minute, which the main loop's own stop would wait for (up to a minute).
"$make_document" png "$work/docs/long.png" 600 400
long_job() {
  job_id "$(app submit -d Studio-Eight -o print-quality=high -o printer-resolution=1200dpi \
    -o media=na_letter_8.5x11in "$work/docs/long.png")"
}
# wait_output FOLDER: until the file of a job still printing there has
# bytes (60 s); it keeps a hidden name until the job completes
wait_output() {
  for _ in $(seq 300); do
    find "$1" -name '.*.prn.part' -size +0 | grep -q . && return 0
    sleep 0.2
  done
  return 1
}
rm -f "$work"/out/eight/*
for _ in 1 2 3 4 5 6; do long_job >/dev/null; done
check "the long jobs are printing" wait_output "$work/out/eight"
kill -TERM "$server_pid"
started=$SECONDS
status=timeout
if wait_server_exit 30; then wait "$server_pid"; status=$?; fi
check "SIGTERM ends the busy server within 15 s (status $status after $((SECONDS - started)) s)" \
  test "$status" != timeout -a $((SECONDS - started)) -le 15
server_pid=""
check_clean_exit "after SIGTERM"

# ---- SIGKILL in the middle of a job, then a restart ---------------------------
saved_printers() { app printers 2>/dev/null | sort | tr '\n' ' '; }
if ! start_server -o output-directory="$work/out"; then fail "the server starts again"; echo "$passed passed, $failed failed"; exit 1; fi
check "after SIGTERM the server comes back with both printers ($(saved_printers))" \
  test "$(saved_printers)" = "Office-Four Studio-Eight "
# The jobs that were still waiting come back waiting; they are not needed.
app cancel -d Studio-Eight -a >/dev/null
for round in 1 2 3; do
  rm -f "$work"/out/eight/* "$work"/out/eight/.*.part
  id=$(long_job)
  wait_output "$work/out/eight" || fail "round $round: the job did not start"
  # The server saves its changes within a second, but a job's start is not
  # one: a change to the other printer saves the job as printing, and the
  # kill comes once it is.
  app modify -d Office-Four -o print-quality-default=normal || fail "round $round: modify Office-Four"
  for _ in $(seq 100); do
    grep -q "^Job .* id=\"$id\" .*state=\"5\"" "$work/state/"*.state && break
    sleep 0.1
  done
  kill -KILL "$server_pid"
  wait "$server_pid" 2>/dev/null
  server_pid=""
  if ! start_server -o output-directory="$work/out"; then fail "round $round: the server starts again"; break; fi
  check "round $round: SIGKILL during a job, then a restart: both printers are back ($(saved_printers))" \
    test "$(saved_printers)" = "Office-Four Studio-Eight "
  quality=$(ipptool -T 20 -tv "ipp://localhost:$port/ipp/print/Studio-Eight" get-printer-attributes.test \
    2>/dev/null | sed -n 's/^ *print-quality-default ([^)]*) = //p')
  check "round $round: ... with their settings (print-quality-default $quality)" test "$quality" = draft
  state=$(wait_job Studio-Eight "$id")
  message=$(job_message Studio-Eight "$id")
  check "round $round: the interrupted job $id is aborted, not left processing ($state: $message)" \
    bash -c '[ "$1" = aborted ] && grep -q "server stopped" <<<"$2"' _ "$state" "$message"
  check "round $round: ... and left no file that looks complete ($(ls "$work/out/eight" | tr '\n' ' '))" \
    bash -c '! ls "$1" | grep -q "^$2-"' _ "$work/out/eight" "$id"
done
wait_idle Studio-Eight || fail "the restarted server's queue empties"
id=$(job_id "$(app submit -d Office-Four -o media=na_index-3x5_3x5in "$work/docs/photo.jpeg")")
check "after the restarts a job prints" test "$(wait_job Office-Four "$id")" = completed

# ---- image jobs at once on two printers: every job prints once, validly ---------
# libpappl can start one job twice, or two jobs of one printer at once over one
# device; the server's job gate keeps each printer to one job at a time.
for n in 1 2 3 4; do doc png "$work/docs/small$n.png" 32 32; done
for n in 1 2 3; do doc jpeg "$work/docs/wide$n.jpeg" 900 600; done
concurrent=(small1.png small2.png small3.png small4.png wide1.jpeg wide2.jpeg wide3.jpeg)
rounds="1 2 3"
# Under ThreadSanitizer, libpappl's own unlocked reads of its jobs, printers
# and log race with so many client threads at once that these rounds (and
# the raster ones below) would test libpappl, not the gate; the
# AddressSanitizer build runs them.
if ldd "$app_path" 2>/dev/null | grep -q libtsan; then
  rounds=""
  pass "jobs at once: left to the other builds under ThreadSanitizer"
fi
for round in $rounds; do
  rm -f "$work"/out/four/* "$work"/out/eight/* "$work"/ids.*
  for printer in Office-Four Studio-Eight; do
    for document in "${concurrent[@]}"; do
      (job_id "$(app submit -d "$printer" "$work/docs/$document")" >"$work/ids.$printer.$document") &
    done
  done
  wait $(jobs -p | grep -vx "$server_pid")
  wait_idle Office-Four && wait_idle Studio-Eight || fail "round $round: the queues empty"
  done_jobs=0 valid=0
  for printer in Office-Four Studio-Eight; do
    folder=$work/out/four; [ "$printer" = Studio-Eight ] && folder=$work/out/eight
    for document in "${concurrent[@]}"; do
      id=$(cat "$work/ids.$printer.$document" 2>/dev/null)
      [ "$(wait_job "$printer" "$id")" = completed ] && done_jobs=$((done_jobs + 1))
      files=("$folder/$id"-*.prn)
      [ ${#files[@]} -eq 1 ] && [ -f "${files[0]}" ] && "$tool" inspect "${files[0]}" >/dev/null 2>&1 &&
        valid=$((valid + 1))
    done
  done
  check "round $round: 14 image jobs at once on two printers: $done_jobs completed, $valid with one valid output" \
    test "$done_jobs.$valid" = 14.14
  check "round $round: ... and the server is still running" kill -0 "$server_pid"
done

# ---- raster documents at once on one printer: none refused busy ----------------
# libpappl prints PWG and Apple raster as they arrive and refused one for a
# busy printer by a path that could hang the server; the gate makes each wait
# for the printer instead.
doc pwg "$work/docs/three.pwg" 1200 1500 300 srgb 3
doc urf "$work/docs/two.urf" 1200 1500 300 srgb 2
for round in $rounds; do
  rm -f "$work"/out/eight/* "$work"/ipp.* "$work"/ids.*
  for n in 1 2 3 4; do
    (cd /usr/share/cups/ipptool && timeout 120 ipptool -T 60 -t -f "$work/docs/three.pwg" \
      -d filetype=image/pwg-raster "ipp://localhost:$port/ipp/print/Studio-Eight" print-job.test \
      >"$work/ipp.$n" 2>&1) &
  done
  for n in 1 2; do (job_id "$(app submit -d Studio-Eight "$work/docs/two.urf")" >"$work/ids.urf.$n") & done
  wait $(jobs -p | grep -vx "$server_pid")
  wait_idle Studio-Eight || fail "round $round: the queue empties"
  accepted=$(grep -l PASS "$work"/ipp.* 2>/dev/null | wc -l)
  pages=$(for f in "$work"/out/eight/*.prn; do
    "$tool" inspect "$f" 2>/dev/null | grep -oE 'valid, [0-9]+ page' | grep -oE '[0-9]+'
  done | sort | tr '\n' ' ')
  check "round $round: four PWG jobs over IPP and two Apple raster jobs at once: $accepted of 4 accepted, outputs of $pages pages" \
    test "$accepted/$pages" = "4/2 2 3 3 3 3 "
done

# ---- jobs print in the order they arrived --------------------------------------
check "pause a printer" app pause -d Studio-Eight
queued=()
for document in small1.png wide1.jpeg small2.png small3.png wide2.jpeg small4.png; do
  queued+=("$(job_id "$(app submit -d Studio-Eight "$work/docs/$document")")")
done
check "resume it" app resume -d Studio-Eight
wait_idle Studio-Eight || fail "the queued jobs print"
printed=$(grep -oE '\[Job [0-9]+\] Starting print job' "$work/server.log" | grep -oE '[0-9]+' |
  awk -v ids=" ${queued[*]} " 'index(ids, " " $1 " ")' | tr '\n' ' ')
check "six queued jobs print in the order they arrived (ids ${queued[*]}, printed $printed)" \
  test "$printed" = "${queued[*]} "

check "shutdown" app shutdown
status=timeout
if wait_server_exit 60; then wait "$server_pid"; status=$?; server_pid=""; fi
check "the server exits cleanly (status $status)" test "$status" = 0
check_clean_exit "at shutdown"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
