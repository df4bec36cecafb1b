#!/usr/bin/env bash
# velmor-ded draws nothing: no graphics library among its NEEDED entries, and its OpenGL entry
# points are exactly the OpenGL 1.1 commands the registry lists (the GLX client names, glX*, are
# the three GLEW's archive asks for and are not OpenGL commands).
set -euo pipefail
program=$1
list=$2
needed=$(readelf -d "$program" | grep NEEDED || true)
[ -n "$needed" ] || { echo "check-ded-gl: no dynamic section in $program" >&2; exit 1; }
if echo "$needed" | grep -Ei 'libGL|libOpenGL|libGLEW|libGLX|libEGL|SDL2'; then
  echo "check-ded-gl: $program needs a graphics library" >&2
  exit 1
fi
symbols=$(nm --defined-only "$program")
names=$(echo "$symbols" | awk '{print $3}')
defined=$(echo "$symbols" | awk '$2 ~ /^[TW]$/ {print $3}' | grep -E '^gl[A-WYZ]' | sort -u)
expected=$(sort -u "$list")
if [ "$defined" != "$expected" ]; then
  echo "check-ded-gl: the defined gl entry points differ from the registry's OpenGL 1.1 list:" >&2
  diff <(echo "$expected") <(echo "$defined") >&2 || true
  exit 1
fi
count=$(echo "$defined" | wc -l)
[ "$count" -eq 336 ] || { echo "check-ded-gl: $count entry points, not 336" >&2; exit 1; }
for name in glXGetProcAddressARB glXQueryVersion glXGetClientString; do
  grep -qx "$name" <<< "$names" || { echo "check-ded-gl: $name missing" >&2; exit 1; }
done
