#!/usr/bin/env bash
# Fails unless the shared library's dynamic symbol table defines exactly the
# module's fourteen entry points.
set -euo pipefail
library=$1
expected="OutputClose OutputComplete OutputCompleteThree OutputFlush OutputFlushThree OutputFormFeed
OutputFormFeedThree OutputInit OutputInitPart OutputInitTwo OutputOpen OutputProduce OutputProduceThree
OutputProduceTwo"
want=$(printf '%s\n' $expected | sort)
have=$(nm -D --defined-only "$library" | awk '$2 ~ /^[A-Z]$/ {print $3}' | sed 's/@.*//' | sort -u)
if [ "$want" != "$have" ]; then
  echo "exported symbols of $library differ from the entry points:"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
echo "$library exports exactly the 14 entry points"
