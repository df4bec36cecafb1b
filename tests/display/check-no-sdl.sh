#!/usr/bin/env bash
# The programs that draw nothing must not load SDL: none of their NEEDED entries may name it.
set -euo pipefail
for program in "$@"; do
  needed=$(readelf -d "$program" | grep NEEDED || true)
  [ -n "$needed" ] || { echo "check-no-sdl: no dynamic section in $program" >&2; exit 1; }
  if echo "$needed" | grep -qi 'sdl'; then
    echo "check-no-sdl: $program needs SDL:" >&2
    echo "$needed" >&2
    exit 1
  fi
done
