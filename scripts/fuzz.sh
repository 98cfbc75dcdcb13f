#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in build-fuzz/ and
# runs each for its share of the given number of seconds (default 600) on a
# copy of its seeds in tests/fuzz/seeds/: the option fuzzer on option texts,
# the DVD fuzzer on the information files of DVD folders. Exits non-zero on a
# crash or a sanitizer report.
#   scripts/fuzz.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-600}"
build="$root/build-fuzz"

# target, seed folder, largest input
targets=("option_fuzz options 4096" "ifo_fuzz ifo 32768")
share=$(( seconds / ${#targets[@]} ))
[ "$share" -ge 1 ] || share=1

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCORVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target option_fuzz ifo_fuzz

# Each fuzzer runs in a scratch folder with a scratch corpus: nothing it writes lands in the tree.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# intercept_tls_get_addr=0: the leak checker's reading of the libraries'
# dynamic thread-local blocks misjudges glibc's layout now and then and crashes
# its own tracer at exit. Those blocks are then not scanned for pointers:
# memory whose only reference lives there would be reported as lost.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:intercept_tls_get_addr=0}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
for entry in "${targets[@]}"; do
  read -r target seeds max_len <<< "$entry"
  mkdir -p "$work/$target/corpus"
  cp "$root/tests/fuzz/seeds/$seeds"/* "$work/$target/corpus/"
  echo "== $target"
  (cd "$work/$target" && "$build/tests/fuzz/$target" -max_total_time="$share" -timeout=20 -rss_limit_mb=2048 \
      -max_len="$max_len" -print_final_stats=1 corpus)
done
