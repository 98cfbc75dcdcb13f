#!/usr/bin/env bash
# The main job, from nothing on a Debian 12 machine: installs what is missing,
# builds, authors a sample DVD from generated clips, rips its titles into one
# MP4 file with `corvane rip`, and shows what was written.
# Everything it makes lands in out/ (the DVD folder, its image and the MP4).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
out="${1:-$root/out}"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" > /dev/null
cmake --build "$build" -j "$(nproc)" --target corvane corvane-dvdclips

echo "== Authoring the sample DVD in $out"
"$root/tools/dvd/make-dvd.sh" "$build/tools/dvd/corvane-dvdclips" "$out"

echo "== Its titles"
"$build/bin/corvane" titles "$out/dvd.iso"

echo "== Ripping every title into $out/sample.mp4"
"$build/bin/corvane" rip "$out/dvd.iso" -o "$out/sample.mp4"

echo "== What was written"
"$build/bin/corvane" probe "$out/sample.mp4"
