# Sourced by the shell tests: the tally of their checks, which each prints at
# its end as "N passed, M failed".
#
#   pass WHAT, fail WHAT       record a result
#   check WHAT COMMAND...      runs the command as one check: passes when it succeeds
passed=0 failed=0
pass() { passed=$((passed + 1)); echo "ok: $*"; }
fail() { failed=$((failed + 1)); echo "FAILED: $*"; }
check() {
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
