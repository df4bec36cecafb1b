#!/usr/bin/env bash
# What each program and the renderer module need of the system: the client SDL and no GL (its GL
# is the module's), the module libGL and no SDL, the server and the tests' client neither, and the
# server no OpenAL. No shipped program or module (the game modules follow the test client) links a
# library that is only a test oracle or a benchmark baseline.
set -euo pipefail
client=$1 module=$2 ded=$3 testClient=$4
shift 4
gameModules=("$@")
needed() { readelf -d "$1" | awk '/NEEDED/ {print $NF}' | tr -d '[]'; }
fail=0
expect() { # FILE PRESENT|ABSENT PATTERN
  if needed "$1" | grep -Eq "$3"; then found=1; else found=0; fi
  if { [ "$2" = PRESENT ] && [ $found = 0 ]; } || { [ "$2" = ABSENT ] && [ $found = 1 ]; }; then
    echo "check-program-libraries: $(basename "$1") should have $3 $2 in NEEDED:" >&2
    needed "$1" >&2
    fail=1
  fi
}
expect "$client" PRESENT '^libSDL2-2\.0\.so\.0$'
expect "$client" ABSENT '^lib(GL|OpenGL|GLX)\.'
expect "$module" PRESENT '^libGL\.so\.1$'
expect "$module" ABSENT '^libSDL2'
expect "$ded" ABSENT '^lib(openal|GL|OpenGL|GLX|SDL2)'
expect "$testClient" ABSENT '^lib(GL|OpenGL|GLX|SDL2)'
oracles='^lib(crypto|ssl|sodium|squish|meshoptimizer|fftw3|openblas|blas|zstd|lapack|benchmark|gtest)'
for shipped in "$client" "$module" "$ded" "${gameModules[@]}"; do
  expect "$shipped" ABSENT "$oracles"
done
exit $fail
