# Shared settings of the build scripts; sourced, not run.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# A fresh clone in another folder still hits the cache a session filled.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
# ccache makes a dependency file's paths relative to the base folder only when they need no escaping:
# a folder with a space or another character make escapes keeps its absolute paths there, and another
# checkout hitting that entry would be told its objects depend on the first folder's files, so ninja
# would miss its own edits. Such folders share entries only among themselves.
case "$root" in
  *[[:space:]#\$:]*) export CCACHE_NAMESPACE="velmor-escaped-root" ;;
  *) unset CCACHE_NAMESPACE ;;
esac
# The tests' precompiled headers hit the cache only when ccache may ignore the header's defines, time
# macros and file times.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
# Each object of the benchmarks includes the same large precompiled header: ccache keeps the hash of
# a file it has read by inode instead of reading it again for every object.
export CCACHE_INODECACHE=1
jobs="$(nproc 2>/dev/null || echo 2)"

# configure DIR [cmake args...]: configures DIR once (again when the cache is missing).
configure() {
  local dir="$1"; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja "$@"
  fi
}

# configure_sanitize: the clang build with address and undefined-behaviour sanitizers, which also
# links the fuzz targets.
sanitize_dir="$root/build-sanitize"
configure_sanitize() {
  configure "$sanitize_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_COMPILER=clang -DVELMOR_SANITIZE=ON -DVELMOR_FUZZ=ON
}

# configure_tsan: the clang build with the thread sanitizer, whole for scripts/test --tsan, or for
# the sanitizer job's threaded-job tests alone.
tsan_dir="$root/build-tsan"
configure_tsan() {
  configure "$tsan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DVELMOR_TSAN=ON
}
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# The sanitizers' settings for everything the sanitizer build runs. LeakSanitizer's own tracking of
# dynamic TLS reads stale blocks once a game module with thread-locals has been unloaded, and its
# tracer crashes at exit; the leak check itself stays on.
sanitizer_env() {
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
}

# test_shader_cache: the Mesa shader cache of the test runs, kept between runs beside the compiler
# cache (inside ccache's folder, so a run with an empty CCACHE_DIR compiles every shader again, as
# it compiles every object): a run whose programs compiled before reads them back, as a warm build
# reads its objects. Mesa keys each entry by the program's text and the driver, and bounds the size.
test_shader_cache() {
  local base=""
  if command -v ccache >/dev/null 2>&1; then base="$(ccache -k cache_dir 2>/dev/null || true)"; fi
  [ -n "$base" ] || base="${XDG_CACHE_HOME:-$HOME/.cache}/velmor"
  echo "$base/velmor-mesa-shaders"
}

# test_seed: the seed of the sanitizer run's shuffled order, 1 to 99999: VELMOR_TEST_SEED when set,
# else one drawn from the tree (its git tree, or the names and sizes of its files outside git), so that
# the same tree runs its tests in the same order everywhere.
test_seed() {
  if [ -n "${VELMOR_TEST_SEED:-}" ]; then
    echo "$VELMOR_TEST_SEED"
    return
  fi
  local tree
  tree="$(git -C "$root" rev-parse -q --verify 'HEAD^{tree}' 2>/dev/null)" ||
    tree="$(cd "$root" && find src tests scripts -type f -printf '%p %s\n' | LC_ALL=C sort)"
  echo $(( $(printf '%s' "$tree" | cksum | cut -d' ' -f1) % 99999 + 1 ))
}

# phase NAME COMMAND [ARGS...]: runs the command and prints how long it took, so that every CI log
# shows where its minutes went. The line also goes to $VELMOR_TIMING_LOG when that is set.
phase() {
  local name="$1"; shift
  local start=$SECONDS rc=0
  "$@" || rc=$?
  local line
  line="$(printf 'timing: %-30s %6d s%s' "$name" $((SECONDS - start)) "$([ $rc = 0 ] || echo " (failed, exit $rc)")")"
  echo "$line"
  if [ -n "${VELMOR_TIMING_LOG:-}" ]; then echo "$line" >> "$VELMOR_TIMING_LOG"; fi
  return $rc
}

# slowest_steps DIR: the ten slowest steps of DIR's build from its .ninja_log (each output's latest
# record), so that every CI log shows where a new cost came from.
slowest_steps() {
  local log="$1/.ninja_log"
  [ -f "$log" ] || return 0
  echo "The ten slowest build steps of $(basename "$1") (seconds):"
  awk -F'\t' '!/^#/ { t[$4] = ($2 - $1) / 1000 } END { for (o in t) printf "%8.1f  %s\n", t[o], o }' "$log" |
    sort -rn | awk 'NR <= 10'
}

# slowest_tests DIR: the twenty slowest tests or groups of DIR's last test run, so that every CI log
# shows where the test time went.
slowest_tests() {
  [ -f "$1/test-slowest.txt" ] && cat "$1/test-slowest.txt"
  return 0
}
