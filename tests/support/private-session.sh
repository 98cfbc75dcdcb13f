#!/usr/bin/env bash
# Runs a command with an X server and a sound server of its own, so that what
# a test reads back from the screen or the speakers is its own window and
# sound, whatever other tests run beside it:
# - Xvfb on a free display (1280x1024, 24 bits);
# - PulseAudio with one null sink, in a runtime folder of its own; the sink's
#   monitor ("corvane_sink.monitor") records what was played.
# Listing a test program's cases (--gtest_list_tests) needs neither.
set -euo pipefail

for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then exec "$@"; fi
done

session="$(mktemp -d /tmp/corvane-session-XXXXXX)"
xvfb_pid=""
pulse_pid=""
cleanup() {
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$session"
}
trap cleanup EXIT

# Xvfb writes its display number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3> "$session/display" 2> "$session/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$session/display" ] && break; sleep 0.05; done
if [ ! -s "$session/display" ]; then cat "$session/xvfb.log" >&2; echo "private-session: Xvfb did not start" >&2; exit 1; fi
export DISPLAY=":$(head -n1 "$session/display")"

export XDG_RUNTIME_DIR="$session"
export HOME="$session"
export PULSE_SERVER="unix:$session/pulse/native"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes --log-target=stderr \
  -L "module-null-sink sink_name=corvane_sink rate=48000 channels=2" \
  -L "module-native-protocol-unix auth-anonymous=1" 2> "$session/pulse.log" &
pulse_pid=$!
for _ in $(seq 100); do pactl info > /dev/null 2>&1 && break; sleep 0.05; done
if ! pactl info > /dev/null 2>&1; then cat "$session/pulse.log" >&2; echo "private-session: PulseAudio did not start" >&2; exit 1; fi

export SDL_AUDIODRIVER=pulse
export QT_QPA_PLATFORM=xcb
status=0
"$@" || status=$?
exit $status
