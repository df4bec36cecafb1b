#!/usr/bin/env bash
# Runs one program against an Xvfb of its own (1280x1024x24, its screen kept in a dump file), so
# that the display tests share one server per run and runs in parallel never share one.
set -uo pipefail
tmp=$(mktemp -d)
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
# Xvfb chooses a free display number and writes it once it accepts connections. Without -noreset
# the server resets whenever its last client leaves and refuses connections meanwhile, so a test
# that closes its display and opens it again at once sometimes finds no X11.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -fbdir "$tmp" -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
for _ in $(seq 1 200); do
  [ -s "$tmp/display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "run-with-xvfb: Xvfb did not start:" >&2
    cat "$tmp/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -s "$tmp/display" ]; then
  echo "run-with-xvfb: Xvfb gave no display number" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$tmp/display")"
export VELMOR_XVFB_FBDIR="$tmp"
export SDL_VIDEODRIVER=x11
# Every device bring-up builds the modern shader library; Mesa's shader cache lets the scenarios
# after the first reuse what it compiled. A test run's own cache (VELMOR_TEST_SHADER_CACHE: the
# folder scripts/test makes, empty, for the run) is shared by all its programs; without one the
# cache is kept with this display only, never in the user's own.
export MESA_SHADER_CACHE_DISABLE=false
export MESA_SHADER_CACHE_DIR="${VELMOR_TEST_SHADER_CACHE:-$tmp/mesa-shader-cache}"
# VELMOR_TEST_SHARD="INDEX/COUNT" runs every COUNT-th of the selected tests from INDEX, named in one
# filter: GoogleTest's own shard variables would reach the child processes the scenarios start.
if [ -n "${VELMOR_TEST_SHARD:-}" ]; then
  shard="${VELMOR_TEST_SHARD%/*}"
  count="${VELMOR_TEST_SHARD#*/}"
  unset VELMOR_TEST_SHARD
  names=$("$@" --gtest_list_tests | awk -v s="$shard" -v n="$count" '
    /^[A-Za-z0-9_\/]+\.$/ { suite = $1; next }
    /^  [A-Za-z0-9_\/]+/ { if (i++ % n == s) { printf "%s%s%s", sep, suite, $1; sep = ":" } }') || exit 1
  args=()
  for arg in "$@"; do
    case "$arg" in --gtest_filter=*) ;; *) args+=("$arg") ;; esac
  done
  "${args[@]}" "--gtest_filter=${names:--*}"
  exit $?
fi
"$@"
