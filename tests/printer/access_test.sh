#!/usr/bin/env bash
# Who may do what: the server runs as root with its own folders and port;
# as uid 65534 (setpriv) every administrative door is refused (the local
# socket, IPP on TCP, the web pages) while printing and status stay open.
# File devices stay inside the output folder; each job writes a file of its
# own, whatever its name; the device list needs no DNS-SD daemon; the
# socket goes when the server does.  Skipped (77) when not run as root.
# Ends with "N passed, M failed".
#
#   access_test.sh PRINTER_APP MAKE_DOCUMENT SOURCE_DIR
set -uo pipefail
app_path=$1 make_document=$2 source_dir=$3
# shellcheck source=server_harness.sh
source "$source_dir/server_harness.sh"

if [ "$(id -u)" -ne 0 ]; then echo "skip: needs root (to act as another user)"; exit 77; fi

refused() { ! "$@" >/dev/null 2>&1; }

harness_init "$app_path" "$source_dir"
trap harness_cleanup EXIT

# The other user reaches the program and the documents, nothing else.
chmod 711 "$work"
mkdir -p "$work/public" "$work/out/p" "$work/elsewhere" "$work/nobody"
chmod 755 "$work/public"
chmod 777 "$work/nobody"
"$make_document" png "$work/public/small.png" 120 80 || fail "make_document"
nobody() {
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" HOME=$work/nobody TMPDIR=$work/nobody timeout 60 setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"
}
nobody_app() { nobody "$work/bin/$name" "$@"; }

if ! start_server -o output-directory="$work/out"; then fail "the server starts"; echo "$passed passed, $failed failed"; exit 1; fi
pass "the server starts on port $port"
system=ipp://localhost:$port/ipp/system printer=ipp://localhost:$port/ipp/print/P

check "root adds a printer over the local socket" app add -d P -m rasterout_8ink -v "file://$work/out/p"
check "root adds a second printer" app add -d Q -m rasterout_4ink -v "file://$work/out/p"
check "root adds a third printer" app add -d R -m rasterout_4ink -v "file://$work/out/p"
printers() { app printers 2>/dev/null | tr '\n' ' '; }

# ---- file devices: inside the output folder, no links out of it ----------------
ln -s "$work/elsewhere" "$work/out/escape"
mkdir -p "$work/out/p/inner"
ln -s "$work/out/p/inner" "$work/out/inside-link"
touch "$work/out/plain-file"
for uri in "file://$work/elsewhere" "file://$work/out/escape" "file://$work/out/escape/deeper" \
           "file://$work/out/inside-link" "file://$work/out/p/../../elsewhere" "file://$work/out/plain-file" \
           "file:///dev/null"; do
  check "a file device at ${uri#file://$work/} is refused" refused app add -d Refused -m rasterout_8ink -v "$uri"
done
check "... and none of them was added ($(printers))" bash -c '! grep -qw Refused <<<"$1"' _ "$(printers)"

# ---- the local socket ------------------------------------------------------------
# The socket lies in a folder only root enters, made before the socket exists.
check "the local socket's folder is root's and 0700 ($(stat -c '%a %U' "${socket%/*}"))" \
  test "$(stat -c '%a %U' "${socket%/*}")" = "700 root"
check "the local socket is 0600 ($(stat -c %a "$socket"))" test "$(stat -c %a "$socket")" = 600
check "uid 65534 cannot connect to the local socket" \
  refused nobody curl -sf --max-time 20 --unix-socket "$socket" http://localhost/
# `drivers` answers from the driver table: no server of its own, so no folder,
# log or state of the running server's is touched.
lists_drivers() {
  app drivers -o state-directory="$work/drivers-state" | grep -q '^rasterout_8ink "' &&
    test ! -e "$work/drivers-state" && ! ls "$work" | grep -q '^pappl'
}
check "drivers lists the drivers and makes no folder or file" lists_drivers
check "... and the server's socket is still there" test -S "$socket"
by_device_id() { app drivers -o device-id='MFG:x;MDL:y;' 2>&1 | grep -q "device id"; [ "${PIPESTATUS[0]}" = 1 ]; }
check "drivers asked for a device id fails with a message instead of crashing" by_device_id

# ---- IPP on TCP, as uid 65534: administration refused ---------------------------------
# operation | the request's target
ipp_refusals=(
  "Create-Printer system-uri $system"
  "Delete-Printer system-uri $system"
  "Set-System-Attributes system-uri $system"
  "Shutdown-All-Printers system-uri $system"
  "Pause-All-Printers system-uri $system"
  "Set-Printer-Attributes printer-uri $printer"
  "Pause-Printer printer-uri $printer"
)
# admin_request OPERATION TARGET URI: sends it as uid 65534; prints ipptool's report.
admin_request() {
  # printer-id and printer-location make each request one PAPPL would carry out.
  cat >"$work/public/request.test" <<END
{
  OPERATION $1
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri $2 $3
  ATTR name requesting-user-name nobody
  ATTR integer printer-id 1
  GROUP printer-attributes-tag
  ATTR text printer-location "changed by the request"
  STATUS successful-ok
}
END
  nobody ipptool -T 20 -t "$3" "$work/public/request.test" 2>&1
}
for row in "${ipp_refusals[@]}"; do
  read -r op target uri <<<"$row"
  check "uid 65534: $op is forbidden" grep -q "Forbidden" <<<"$(admin_request "$op" "$target" "$uri")"
done
# The sub-commands as the other user would type them.
check "uid 65534: add is refused" \
  refused nobody_app add -u "ipp://localhost:$port" -d Intruder -m rasterout_8ink -v "file://$work/out/p"
check "uid 65534: delete is refused" refused nobody_app delete -u "$printer" -d P
check "uid 65534: shutdown is refused" refused nobody_app shutdown -u "ipp://localhost:$port"
check "... the printers are as root left them ($(printers))" test "$(printers)" = "P Q R "
check "... and the server still runs" kill -0 "$server_pid"

# ---- the web pages, as uid 65534 ----------------------------------------------------------
for row in "GET /addprinter" "POST /addprinter" "GET /config" "POST /config" "GET /P/delete" "POST /P/delete" \
           "GET /P/config" "POST /P/config"; do
  read -r method path <<<"$row"
  data=(); [ "$method" = POST ] && data=(--data-raw "session=x")
  code=$(nobody curl -s -o /dev/null -w '%{http_code}' --max-time 60 "${data[@]}" "http://localhost:$port$path")
  check "uid 65534: $method $path is forbidden ($code)" test "$code" = 403
done

# ---- printing and status stay open ----------------------------------------------------
out=$(nobody_app submit -u "$printer" "$work/public/small.png")
id=${out##*-}
check "uid 65534 submits a job ($out)" test -n "$id"
state=""
for _ in $(seq 300); do
  state=$(nobody_app jobs -u "$printer" 2>/dev/null | awk -v id="$id" '$1 == id {print $2}')
  case "$state" in completed | aborted | canceled) break;; esac
  sleep 0.2
done
check "uid 65534 reads the job's state: $state" test "$state" = completed
check "... whose output is the job's own file" test -s "$work/out/p/$id-small.png.prn"
check "uid 65534 reads the printer's status" nobody ipptool -T 20 -t "$printer" get-printer-attributes.test
# Held jobs, one of each user's: a user cancels its own, not another's.
own=$(nobody_app submit -u "$printer" -o job-hold-until=indefinite "$work/public/small.png")
theirs=$(app submit -d P -o job-hold-until=indefinite "$work/public/small.png")
check "uid 65534 cancels its own job (${own##*-})" nobody_app cancel -u "$printer" -j "${own##*-}"
check "uid 65534 cannot cancel root's job (${theirs##*-})" refused nobody_app cancel -u "$printer" -j "${theirs##*-}"
check "... which root then cancels" app cancel -d P -j "${theirs##*-}"

# ---- root: the web pages, devices without DNS-SD, delete -u -d --------------------------
code=$(curl -s -o "$work/addprinter.html" -w '%{http_code}' --max-time 60 "http://localhost:$port/addprinter")
check "root opens the Add Printer page ($code)" test "$code" = 200
check "... and the server is still up" kill -0 "$server_pid"
check "devices lists the devices that need no DNS-SD" app devices
check "delete -u URI -d Q deletes Q" app delete -u "ipp://localhost:$port/ipp/print" -d Q
check "delete -d R deletes R" app delete -d R
check "... and P is left ($(printers))" test "$(printers)" = "P "

# ---- one file per job, whatever its name --------------------------------------------------
# wait_job ID: the job's final state on P
wait_job() {
  local state
  for _ in $(seq 300); do
    state=$(app jobs -d P | awk -v id="$1" '$1 == id {print $2}')
    case "$state" in completed | aborted | canceled) echo "$state"; return;; esac
    sleep 0.2
  done
  echo timeout
}
long=$(printf 'x%.0s' $(seq 300))
hostile=$'../../etc/passwd; $(id) `id` * ? \\ "\' \t\001\377 é'
declare -A job_ids
for title in same same "$long" "$hostile"; do
  out=$(app submit -d P -t "$title" "$work/public/small.png")
  id=${out##*-}
  state=$(wait_job "$id")
  check "a job named '${title:0:40}' (${#title} bytes) prints ($state)" test "$state" = completed
  job_ids[$id]=$title
done
for id in "${!job_ids[@]}"; do
  files=("$work/out/p/$id"-*.prn)
  check "job $id has exactly one file of its own (${files[*]##*/})" \
    bash -c 'folder=$1; shift; [ $# -eq 1 ] && [ -s "$1" ] && [ ${#1} -lt $((${#folder} + 120)) ]' _ \
    "$work/out/p/" "${files[@]}"
done
check "no file left outside the printer's folder" test -z "$(ls -A "$work/elsewhere")"

# ---- shutdown -------------------------------------------------------------------------
check "shutdown" app shutdown
wait_server_exit 60 && { wait "$server_pid"; server_pid=""; }
check "the server has ended" test -z "$server_pid"
check "its local socket is gone, and its folder" test ! -e "$socket" -a ! -e "${socket%/*}"

# ---- an admin group: its members administer, the socket is theirs too ----------------------
# nogroup is uid 65534's own group, so that user now counts as an administrator.
if getent group nogroup >/dev/null; then
  cp "$work/server.out" "$work/server-first.out"
  if start_server -o output-directory="$work/out" -o admin-group=nogroup; then
    printer=ipp://localhost:$port/ipp/print/P
    check "with an admin group the socket and its folder are the group's ($(stat -c '%a %G' "${socket%/*}" "$socket"))" \
      test "$(stat -c '%a %G' "${socket%/*}" "$socket" | tr '\n' ' ')" = "750 nogroup 660 nogroup "
    check "the saved printer is loaded again ($(printers))" test "$(printers)" = "P "
    check "a member of the admin group changes a printer over TCP" \
      admin_request Set-Printer-Attributes printer-uri "$printer"
    check "a member of the admin group shuts the server down" nobody_app shutdown -u "ipp://localhost:$port"
    wait_server_exit 60 && { wait "$server_pid"; server_pid=""; }
    check "... and it has ended" test -z "$server_pid"
  else
    fail "the server starts again with an admin group"
  fi
  cat "$work/server-first.out" >>"$work/server.out"
else
  echo "skip: no group nogroup here: the admin group case is left out"
fi

# ---- a killed server's socket: the next server narrows its own -----------------------------
# The new socket may get the stale one's inode number; the server still
# tells them apart and narrows the new one.
cp "$work/server.out" "$work/server-before-kill.out"
if start_server -o output-directory="$work/out"; then
  kill -KILL "$server_pid"
  wait "$server_pid" 2>/dev/null
  server_pid=""
  check "a killed server leaves its socket behind" test -S "$socket"
  cat "$work/server.out" >>"$work/server-before-kill.out"
  if keep_stale_socket=1 start_server -o output-directory="$work/out"; then
    check "the next server answers on that path" app printers
    check "... on a socket it narrowed to 0600 ($(stat -c %a "$socket"))" test "$(stat -c %a "$socket")" = 600
    stop_server
    server_pid=""
  else
    fail "a server starts over a killed one's socket"
  fi
  cat "$work/server-before-kill.out" >>"$work/server.out"
else
  fail "the server starts for the killed-socket case"
fi

if grep -qE 'Sanitizer|runtime error' "$work/server.out"; then
  fail "the server reported errors:"
  grep -vE '^    #[0-9]+ .* in (\?\?|start_thread|clone3)' "$work/server.out" | head -150
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
