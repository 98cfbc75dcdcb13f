#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh              regular build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   scripts/test.sh --tsan       ThreadSanitizer in build-tsan/
# Further arguments go to ctest (for example -L unit, -R Logger).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build="$root/build"
flags=()
case "${1:-}" in
  --sanitize) build="$root/build-asan"; flags=(-DCORVANE_SANITIZE=ON); shift ;;
  --tsan)     build="$root/build-tsan"; flags=(-DCORVANE_TSAN=ON); shift ;;
esac

"$root/scripts/install-deps.sh"

# The kit's folders depend only on the ones below them, and every C++ file is
# laid out by the pinned clang-format.
"$root/scripts/check-layers.sh"
"$root/scripts/check-format.sh"

# No sound card here: the player's sound goes to SDL's disk driver.
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-disk}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-xcb}"
# intercept_tls_get_addr=0: the leak checker's reading of the libraries'
# dynamic thread-local blocks misjudges glibc's layout now and then and crashes
# its own tracer at exit. Those blocks are then not scanned for pointers:
# memory whose only reference lives there would be reported as lost.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:intercept_tls_get_addr=0}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Qt is not built with the thread checker: accesses its own code makes inside
# the checker's interceptors (its allocations, its atomics) are not ours to judge.
# Tests that start programs fork from a process with threads; the child only
# starts the program.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 ignore_noninstrumented_modules=1 die_after_fork=0 suppressions=$root/scripts/tsan.supp}"

# The build runs programs of its own (fixture and artwork generators): the
# sanitizers' settings above hold for them too.
cmake -S "$root" -B "$build" "${flags[@]}"
cmake --build "$build" -j "$(nproc)"

# A short fuzzing run of the option parser and the DVD plug-in's reading
# (scripts/fuzz.sh runs them longer);
# before the tests so that their summary closes the output.
if [ ${#flags[@]} -eq 0 ]; then
  if ! "$root/scripts/fuzz.sh" "${CORVANE_FUZZ_SECONDS:-30}" > "$build/fuzz.log" 2>&1; then
    cat "$build/fuzz.log"
    echo "fuzzing failed" >&2
    exit 1
  fi
  grep -E '^(==|Done|stat::number_of_executed_units)' "$build/fuzz.log" || true
fi

cd "$build"
# Windows and dialogs run for real under a virtual X server. It stays up
# between clients: a server that resets when its last client leaves refuses
# the next one for a moment, and tests start clients two at a time.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -j "$(nproc)" "$@"
