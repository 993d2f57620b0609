# Sourced by the printer application's server tests: a private work folder,
# the program under a name of this run's own (so its local socket is this
# run's), a server on a free loopback port, and its bounded stop.  Every wait
# is bounded in count and time.
#
#   harness_init PRINTER_APP SOURCE_DIR   sets work, name, socket, server_pid, port
#   start_server [-o name=value ...]       starts the server; sets port and server_pid
#   app SUB-COMMAND ...                    runs a sub-command of this run's program
#   port_taken PORT                        whether something listens on 127.0.0.1:PORT
#   wait_server_exit SECONDS               whether the server ended in time
#   stop_server                            shuts it down, or kills it after 30 s
#   harness_cleanup                        stops everything this run started, removes work
#   job_id, wait_job, job_message, wait_idle: a job's id, end, message; a printer's queue (below)
#   pass, fail, check: the tally of results every test prints at its end

# shellcheck source=../support/check_tally.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/check_tally.sh"

# harness_init PRINTER_APP SOURCE_DIR
harness_init() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/rasterout-printer-test.XXXXXX")
  export TMPDIR=$work  # PAPPL puts a user's local socket here
  # A name of its own gives this run its own local socket (the main loop's
  # sub-commands find the server through it), whatever else runs here.
  name=rasterout-printer-test-$$
  mkdir -p "$work/bin"
  ln -s "$(realpath "$1")" "$work/bin/$name"
  if [ "$(id -u)" -eq 0 ]; then socket=/run/$name/$name.sock; else socket=$work/$name$(id -u).sock; fi
  # The sub-commands run PAPPL's client code only, which leaks its option
  # list at exit; a sanitizer build checks leaks in the server, whose jobs
  # run our code (with that one known leak of libcups's option list
  # suppressed).
  export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$2/lsan-suppressions.txt"
  # ThreadSanitizer: libpappl's own lock-order inversions, nothing of ours.
  export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$2/tsan-suppressions.txt"
  server_pid="" port="" harness_source=$2
}

# app SUB-COMMAND ...: a sub-command that finds no server starts a private
# one, so none runs once the server has gone.
app() {
  if [ -n "$server_pid" ] && ! kill -0 "$server_pid" 2>/dev/null; then
    echo "the server is gone: not running '$*'" >&2
    return 1
  fi
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" timeout 60 "$work/bin/$name" "$@"
}

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# start_server [-o name=value ...]: on a free port, with its state, spool
# and log in the work folder (server.log, its output in server.out); three
# attempts, each bounded to 30 s.  A socket left at the path is removed
# first unless keep_stale_socket is set.
start_server() {
  local attempt candidate
  port=""
  for attempt in 1 2 3; do
    candidate=""
    for _ in $(seq 50); do
      candidate=$((20000 + RANDOM % 40000))
      port_taken "$candidate" || break
    done
    # A killed server leaves its socket behind, which would pass for the new
    # one's before that listens; keep_stale_socket=1 keeps it, for a test of
    # the new server replacing it.
    [ -n "${keep_stale_socket:-}" ] || rm -f "$socket"
    "$work/bin/$name" server -o server-port="$candidate" -o state-directory="$work/state" \
      -o spool-directory="$work/spool" -o log-file="$work/server.log" -o log-level=info "$@" \
      >"$work/server.out" 2>&1 &
    server_pid=$!
    for _ in $(seq 150); do
      if port_taken "$candidate" && [ -S "$socket" ]; then port=$candidate; break; fi
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.2
    done
    [ -n "$port" ] && return 0
    stop_server
    echo "server did not start on port $candidate (attempt $attempt):"; cat "$work/server.out"
  done
  return 1
}

# wait_server_exit SECONDS: whether the server process ended in time.  The
# server's loop notices a shutdown only when it wakes, which a connection
# does (otherwise it sleeps up to 30 s), so it is woken now and then.
wait_server_exit() {
  local tick
  for tick in $(seq $(($1 * 5))); do
    kill -0 "$server_pid" 2>/dev/null || return 0
    [ $((tick % 10)) -eq 0 ] && [ -n "${port:-}" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
    sleep 0.2
  done
  return 1
}

stop_server() {
  [ -n "$server_pid" ] || return 0
  if kill -0 "$server_pid" 2>/dev/null; then
    app shutdown >/dev/null 2>&1
    wait_server_exit 30 || { kill -TERM "$server_pid" 2>/dev/null; sleep 1; kill -KILL "$server_pid" 2>/dev/null; }
  fi
  wait "$server_pid" 2>/dev/null
  server_pid=""
}

harness_cleanup() {
  stop_server
  if [ "$failed" -ne 0 ] && [ -f "$work/server.log" ]; then
    echo "---- last lines of the server log"
    grep -E '^(E|W|I) ' "$work/server.log" | tail -40
  fi
  # What the server wrote itself: a crash's message (an abort, a failed
  # check of the C library) goes there, not to its log.
  if [ "$failed" -ne 0 ] && [ -s "$work/server.out" ]; then
    echo "---- last lines of the server's own output"
    tail -20 "$work/server.out"
  fi
  # Anything still running under this run's own program name was started by it.
  for pid in $(pgrep -f "^$work/bin/$name " || true); do kill -KILL "$pid" 2>/dev/null; done
  rm -f "$socket"
  [ "$(id -u)" -eq 0 ] && rmdir "/run/$name" 2>/dev/null
  rm -rf "$work"
}

# ---- jobs ------------------------------------------------------------------------
#   job_id OUTPUT_OF_SUBMIT     "PRINTER-ID" -> ID
#   wait_job PRINTER ID         prints the job's final state, or "timeout" after 120 s
#   job_message PRINTER ID      the job's job-state-message
#   wait_idle PRINTER           until no job of the printer is pending, held or processing (120 s)
job_id() { echo "${1##*-}"; }
# server_gone: whether the server the harness started has ended (a crash)
server_gone() { [ -n "${server_pid:-}" ] && ! kill -0 "$server_pid" 2>/dev/null; }
wait_job() {
  local state
  [ -n "$2" ] || { echo "not submitted"; return; }
  for _ in $(seq 600); do
    server_gone && { echo "lost: the server is gone"; return; }
    state=$(app jobs -d "$1" | awk -v id="$2" '$1 == id {print $2}')
    case "$state" in completed | aborted | canceled) echo "$state"; return;; esac
    sleep 0.2
  done
  echo timeout
}
job_message() {
  ipptool -T 20 -t -d job_id="$2" "ipp://localhost:$port/ipp/print/$1" "$harness_source/job-state.test" |
    sed -n 's/^ *job-state-message ([^)]*) = //p'
}
wait_idle() {
  for _ in $(seq 600); do
    server_gone && return 1
    app jobs -d "$1" | awk '$2 ~ /pending|held|processing/ {busy = 1} END {exit busy}' && return 0
    sleep 0.2
  done
  return 1
}
