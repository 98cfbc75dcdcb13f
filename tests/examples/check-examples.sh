#!/usr/bin/env bash
# Uses the kit as a developer outside this tree would: installs it into a
# scratch prefix, copies the examples out of the tree, builds each against the
# installed copy with find_package(Corvane) (and the describer once more with
# pkg-config alone), and runs them: the transcoder on a clip (its output then
# described), and the player window, whose picture is read back from the screen
# with the installed corvane's "x11grab" input. Runs under a display and a
# sound server of its own (tests/support/private-session.sh).
#   check-examples.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
# Flags of a kit built under a sanitizer, which its hosts need too.
host_flags="${CORVANE_HOST_FLAGS:-}"
root="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
work="$(mktemp -d /tmp/corvane-examples-XXXXXX)"
player_pid=""
cleanup() {
  [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null && wait "$player_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-examples: $*" >&2; exit 1; }
run() {  # run LOG COMMAND...: the command's output only when it fails
  local log="$1"; shift
  "$@" > "$work/$log.log" 2>&1 || { cat "$work/$log.log" >&2; fail "$log failed: $*"; }
}

prefix="$work/prefix"
run install cmake --install "$build" --prefix "$prefix"
cp -r "$root/examples" "$work/src"

# Nothing of the build or source tree may help: only the prefix is named.
for example in describe transcode player; do
  run "configure-$example" cmake -S "$work/src/$example" -B "$work/$example" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$host_flags"
  run "build-$example" cmake --build "$work/$example" -j 2
done
libdir="$(dirname "$(find "$prefix" -name 'libcorvane.so.5' -print -quit)")"
[ -n "$libdir" ] || fail "no libcorvane.so.5 under $prefix"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
run pkg-config-build c++ -std=c++20 -Wall -Werror $host_flags "$work/src/describe/main.cpp" \
  $(pkg-config --cflags --libs corvane) -Wl,-rpath,"$libdir" -o "$work/describe-pc"
if readelf -d "$work/describe/corvane-describe" "$work/describe-pc" | grep NEEDED | grep -E '\[lib(av|sw|SDL)'; then
  fail "an example links a media library"
fi

# The transcoder on a clip of the tests, and what it wrote described.
clip="$build/fixtures/clip.mkv"
run transcode "$work/transcode/corvane-transcode" "$clip" "$work/out.mp4" "-c:v mpeg4 -q:v 5 -c:a aac"
grep -q "done: $work/out.mp4" "$work/transcode.log" || { cat "$work/transcode.log"; fail "the transcoder did not say it was done"; }
for describe in "$work/describe/corvane-describe" "$work/describe-pc"; do
  run describe "$describe" "$work/out.mp4"
  grep -Eq '^  #0 mpeg4 video 320x240' "$work/describe.log" || { cat "$work/describe.log"; fail "no MPEG-4 picture in the output"; }
  grep -Eq '^  #1 aac audio 44100 Hz' "$work/describe.log" || { cat "$work/describe.log"; fail "no AAC sound in the output"; }
done
if "$work/describe/corvane-describe" "$work/missing.mkv" > "$work/missing.log" 2>&1; then
  fail "describing a missing file succeeded"
fi
grep -q "missing.mkv" "$work/missing.log" || { cat "$work/missing.log"; fail "the describer did not name the missing file"; }

# The player window shows the clip's picture.
"$work/player/corvane-player" "$build/fixtures/clip.mkv" > "$work/player.log" 2>&1 &
player_pid=$!
geometry=""
for _ in $(seq 100); do
  geometry="$(xwininfo -name "$build/fixtures/clip.mkv - Corvane player" 2> /dev/null || true)"
  [ -n "$geometry" ] && break
  sleep 0.1
done
[ -n "$geometry" ] || { cat "$work/player.log"; fail "the player window did not open"; }
x="$(awk '/Absolute upper-left X/ {print $NF}' <<< "$geometry")"
y="$(awk '/Absolute upper-left Y/ {print $NF}' <<< "$geometry")"
width="$(awk '/Width:/ {print $NF}' <<< "$geometry")"
height="$(awk '/Height:/ {print $NF}' <<< "$geometry")"
# The upper half of the window is picture (the controls lie below it).
grab_height=$(( height / 2 / 2 * 2 ))
grab_width=$(( width / 2 * 2 ))
colours=0
for _ in $(seq 30); do
  sleep 0.2
  "$prefix/bin/corvane" --log-level quiet transcode --overwrite \
    -i "$DISPLAY+$x,$y" --iopts "-f x11grab -video_size ${grab_width}x${grab_height} -framerate 5" \
    -o "$work/screen.rgb" --oopts "-frames:v 1 -f rawvideo -pix_fmt rgb24" > /dev/null 2>&1 || continue
  colours="$(od -An -v -tx1 -w3 "$work/screen.rgb" | sort -u | wc -l)"
  [ "$colours" -ge 16 ] && break
done
[ "$colours" -ge 16 ] || { cat "$work/player.log"; fail "the player window shows no picture ($colours colours)"; }
kill "$player_pid"
wait "$player_pid" 2>/dev/null || true
player_pid=""
echo "check-examples: built against $prefix with CMake and pkg-config; transcoded, described and played"
