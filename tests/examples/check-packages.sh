#!/usr/bin/env bash
# Makes the Debian packages from a build (as scripts/package.sh does from a
# build of its own) and checks them without installing them: the three
# packages with the media libraries among their dependencies, what each holds,
# and that the kit's two packages, unpacked into a scratch root, let a program
# build with find_package(Corvane) and with pkg-config and run.
#   check-packages.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
# Flags of a kit built under a sanitizer, which its hosts need too.
host_flags="${CORVANE_HOST_FLAGS:-}"
root="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
work="$(mktemp -d /tmp/corvane-packages-XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "check-packages: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" -D CPACK_INSTALL_PREFIX=/usr > "$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb() { find "$work/out" -maxdepth 1 -name "$1_*.deb" -print -quit; }
for package in corvane libcorvane5 libcorvane-dev; do
  [ -n "$(deb "$package")" ] || { ls "$work/out" >&2; fail "no $package package"; }
done

depends() { dpkg-deb -f "$(deb "$1")" Depends; }
for library in libavcodec59 libavformat59 libavutil57 libswscale6; do
  depends libcorvane5 | grep -q "$library" || fail "libcorvane5 does not depend on $library: $(depends libcorvane5)"
done
depends corvane | grep -q 'libcorvane5 (= ' || fail "corvane does not depend on its kit: $(depends corvane)"
depends corvane | grep -q 'libsdl1.2debian' || fail "corvane does not depend on SDL: $(depends corvane)"
depends libcorvane-dev | grep -q 'libcorvane5 (= ' || fail "libcorvane-dev does not depend on its kit"

holds() {  # holds PACKAGE PATTERN: the package has a file matching the pattern
  dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | grep -E "$2" > /dev/null || fail "$1 holds nothing like $2"
}
holds corvane '^\./usr/bin/lumeview$'
holds corvane '/corvane/LibAV/libopaldisc\.so$'
holds corvane '^\./usr/share/applications/lumeview\.desktop$'
holds libcorvane5 '/libcorvane\.so\.5$'
holds libcorvane5 '/libcorvane-qt\.so\.5$'
holds libcorvane-dev '^\./usr/include/corvane/Corvane\.h$'
holds libcorvane-dev '/cmake/Corvane/CorvaneConfig\.cmake$'
holds libcorvane-dev '/pkgconfig/corvane\.pc$'
if dpkg-deb -c "$(deb libcorvane5)" | awk '{print $6}' | grep -Eq 'include/|\.pc$|libcorvane\.so$'; then
  fail "libcorvane5 holds development files"
fi

# The kit's packages unpacked into a scratch root stand for an installed system.
system="$work/root"
dpkg-deb -x "$(deb libcorvane5)" "$system"
dpkg-deb -x "$(deb libcorvane-dev)" "$system"
libdir="$(dirname "$(find "$system" -name libcorvane.so.5 -print -quit)")"
cmake -S "$root/examples/describe" -B "$work/describe" -DCMAKE_PREFIX_PATH="$system/usr" -DCMAKE_CXX_FLAGS="$host_flags" > "$work/configure.log" 2>&1 &&
  cmake --build "$work/describe" > "$work/build.log" 2>&1 ||
  { cat "$work/configure.log" "$work/build.log" >&2; fail "the describer does not build against the packages"; }
# shellcheck disable=SC2046
c++ -std=c++20 $host_flags "$root/examples/describe/main.cpp" $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs corvane) \
  -o "$work/describe-pc" 2> "$work/pc.log" || { cat "$work/pc.log" >&2; fail "pkg-config does not build the describer"; }
for program in "$work/describe/corvane-describe" "$work/describe-pc"; do
  LD_LIBRARY_PATH="$libdir" "$program" "$build/fixtures/clip.mkv" > "$work/describe.log" 2>&1 ||
    { cat "$work/describe.log" >&2; fail "$program failed"; }
  grep -q 'h264 video 320x240' "$work/describe.log" || { cat "$work/describe.log" >&2; fail "$program described nothing"; }
done
echo "check-packages: corvane, libcorvane5 and libcorvane-dev made and checked"
