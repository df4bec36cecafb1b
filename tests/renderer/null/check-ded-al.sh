#!/usr/bin/env bash
# velmor-ded carries its own OpenAL entry points, exactly the listed ones, and needs no libopenal.
set -euo pipefail
program=$1
list=$2
if readelf -d "$program" | grep NEEDED | grep -i openal; then
  echo "check-ded-al: $program needs libopenal" >&2
  exit 1
fi
defined=$(nm --defined-only "$program" | awk '$2 ~ /^[TW]$/ {print $3}' | grep -E '^alc?[A-Z0-9]' | sort -u)
expected=$(sort -u "$list")
if [ "$defined" != "$expected" ]; then
  echo "check-ded-al: the defined OpenAL entry points differ from the list:" >&2
  diff <(echo "$expected") <(echo "$defined") >&2 || true
  exit 1
fi
count=$(echo "$defined" | wc -l)
[ "$count" -eq 44 ] || { echo "check-ded-al: $count entry points, not 44" >&2; exit 1; }
