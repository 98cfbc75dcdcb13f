#!/usr/bin/env bash
# Installs everything Corvane needs to build and test on Debian 12.
# Does nothing when every package is already there.
set -euo pipefail

packages=(
  # build; the one clang-format the layout is checked with (scripts/check-format.sh)
  build-essential cmake pkg-config googletest libgtest-dev clang-format-14
  # benchmarks (bench/); the media libraries' own command-line program is the
  # transcoding benchmark's timing peer, and its player (in the same package)
  # and mpv are the player benchmark's peers; the DVD ripper users pick today
  # is the rip benchmark's second timing peer
  libbenchmark-dev ffmpeg mpv handbrake-cli
  # media libraries: headers only at build time, loaded with dlopen at run time
  libavcodec-dev libavformat-dev libavutil-dev libavfilter-dev libavdevice-dev
  libswscale-dev libswresample-dev
  # display and sound of the player (loaded at run time); the sound server's
  # client library tells the player the latency of its sound
  libsdl1.2-dev libpulse-dev
  # windows and dialogs; the X protocol library Lumeview asks about the desktop's
  # window with; the font the icons and the watermark are drawn with at build time
  qt6-base-dev libxcb1-dev fonts-dejavu-core
  # DVD reading (the DVD plug-in only)
  libdvdread-dev
  # command line: argument parsing and job files
  libcli11-dev nlohmann-json3-dev
  # tests: DVD authoring, UDF images, a headless X server
  dvdauthor genisoimage xvfb xauth x11-utils
  # tests: the command line's JSON descriptions are checked against their schema
  python3-jsonschema
  # tests: the installed desktop entries are checked; MIME types of the file types
  desktop-file-utils shared-mime-info
  # tests and the player benchmark: a private sound server with a null sink
  pulseaudio pulseaudio-utils
  # ELF inspection for the NEEDED check
  binutils
  # the API reference of the public headers; Debian packages of the kit
  doxygen dpkg-dev fakeroot
  # fuzzing: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
