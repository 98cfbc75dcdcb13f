#!/usr/bin/env bash
# Lumeview without a DVD drive: installs what is missing, builds, makes a
# 20-second sample clip with the kit itself (a moving test picture, two sound
# tracks: a beeping 440 Hz tone and a steady 660 Hz one) and plays it.
#   scripts/play-sample.sh [OUT]      the clip lands in OUT (default out/)
# Extra arguments after OUT go to Lumeview (for example --paused).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
out="${1:-$root/out}"
shift || true

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" > /dev/null
cmake --build "$build" -j "$(nproc)" --target corvane lumeview

clip="$out/sample-clip.mkv"
if [ ! -s "$clip" ]; then
  mkdir -p "$out"
  echo "== Making $clip"
  "$build/bin/corvane" transcode \
    -i "testsrc2=size=640x360:rate=25:duration=20" --iopts "-f lavfi" \
    -i "sine=frequency=440:beep_factor=4:duration=20" --iopts "-f lavfi" \
    -i "sine=frequency=660:duration=20" --iopts "-f lavfi" \
    -o "$clip" \
    --oopts "-map 0:v -map 1:a -map 2:a -c:v mpeg4 -q:v 3 -c:a mp2 -b:a 128k -metadata:s:a:0 language=eng -metadata:s:a:1 language=ger"
fi

echo "== Playing it: space pauses, left/right seek 10 s, F or a double click for full screen, Esc leaves it"
exec "$build/bin/lumeview" "$@" "$clip"
