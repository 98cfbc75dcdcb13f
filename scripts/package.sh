#!/usr/bin/env bash
# Builds the Debian packages of the kit and its programs into OUT (default
# out/packages): corvane (the programs), libcorvane5 (the shared libraries) and
# libcorvane-dev (headers, CMake and pkg-config files, the API reference).
# Install them with: sudo apt-get install ./OUT/*.deb
#   scripts/package.sh [OUT]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$(mkdir -p "${1:-$root/out/packages}" && cd "${1:-$root/out/packages}" && pwd)"
build="$root/build-package"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DCORVANE_TESTS=OFF -DCORVANE_INSTALL_REFERENCE_DIR=share/doc/libcorvane-dev/html > "$build.log" 2>&1 ||
  { cat "$build.log"; exit 1; }
cmake --build "$build" -j "$(nproc)"
cmake --build "$build" --target docs
rm -f "$out"/*.deb
(cd "$build" && cpack -G DEB -B "$out/.cpack" > "$build/cpack.log" 2>&1) || { cat "$build/cpack.log"; exit 1; }
mv "$out/.cpack"/*.deb "$out/"
rm -rf "$out/.cpack"
for deb in "$out"/*.deb; do
  echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
done
