#!/usr/bin/env bash
# Installs a build into a scratch prefix (as `cmake --install` does for a
# user) and checks what a desktop and the programs need: the programs with
# their LibAV folder and Lumeview's watermark in one folder, links to them in
# bin/, valid desktop entries that name the installed programs, and the icons.
#   install-check.sh BUILD_DIR
set -euo pipefail
build="$1"
prefix="$(mktemp -d /tmp/corvane-install-XXXXXX)"
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install-check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1 || { cat "$prefix.log"; fail "cmake --install failed"; }
rm -f "$prefix.log"

for program in lumeview discfold corvane; do
  [ -L "$prefix/bin/$program" ] || fail "bin/$program is not a link"
  target="$(readlink -f "$prefix/bin/$program")"
  [ -x "$target" ] || fail "bin/$program does not lead to a program ($target)"
  folder="$(dirname "$target")"
  [ -f "$folder/LibAV/libopaldisc.so" ] || fail "no LibAV/libopaldisc.so beside $program"
done
folder="$(dirname "$(readlink -f "$prefix/bin/lumeview")")"
[ -f "$folder/watermark.png" ] || fail "no watermark.png beside lumeview"
head -c 8 "$folder/watermark.png" | od -An -c | grep -q 'P   N   G' || fail "watermark.png is no PNG"

for program in lumeview discfold; do
  entry="$prefix/share/applications/$program.desktop"
  [ -f "$entry" ] || fail "no $program.desktop"
  if command -v desktop-file-validate > /dev/null; then
    desktop-file-validate "$entry" || fail "$program.desktop is not valid"
  fi
  grep -qx "TryExec=$prefix/bin/$program" "$entry" || fail "$program.desktop does not name $prefix/bin/$program"
  grep -qx "Icon=$program" "$entry" || fail "$program.desktop names no icon"
  for size in 16 32 48 64 128 256; do
    [ -f "$prefix/share/icons/hicolor/${size}x${size}/apps/$program.png" ] || fail "no ${size}x${size} icon of $program"
  done
done
grep -q '^Exec=".*/bin/lumeview" %f$' "$prefix/share/applications/lumeview.desktop" || fail "Lumeview is not given the file"
grep -q '^MimeType=.*video/mp4;' "$prefix/share/applications/lumeview.desktop" || fail "Lumeview takes no video"

# The installed player starts from its link and knows its command line.
"$prefix/bin/lumeview" --help 2>&1 | grep -q -- "--paused" || fail "lumeview --help does not show --paused"
echo "install-check: everything in place under $prefix"
