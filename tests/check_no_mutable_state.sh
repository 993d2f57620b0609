#!/usr/bin/env bash
# Fails when the shared library defines writable data of its own: sessions
# share nothing but constant tables, so every object the library defines in
# its data or zero-filled sections must be one the toolchain's start-up
# files put there.
set -euo pipefail
library=$1
toolchain='^(_DYNAMIC|_GLOBAL_OFFSET_TABLE_|__TMC_END__|__dso_handle|completed\.[0-9]+|__do_global_dtors_aux_fini_array_entry|__frame_dummy_init_array_entry)$'
found=$(nm --defined-only "$library" | awk '$2 ~ /^[bBdDsS]$/ {print $3}' | grep -Ev "$toolchain" || true)
if [ -n "$found" ]; then
  echo "$library defines writable data:"
  echo "$found" | c++filt
  exit 1
fi
echo "$library defines no writable data of its own"
