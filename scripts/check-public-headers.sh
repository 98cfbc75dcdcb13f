#!/usr/bin/env bash
# Compiles each public header on its own, as a host's first line would
# include it: with the standard library alone (and Qt 6 Widgets for the Qt
# parts), and fails when one needs anything else or pulls in a header of the
# media libraries or SDL.
#   check-public-headers.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:?usage: check-public-headers.sh BUILD_DIR}" && pwd)"
cxx="${CXX:-c++}"
qt_flags="$(pkg-config --cflags Qt6Widgets)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

status=0
checked=0
headers=($(cd "$root/include" && ls corvane/*.h corvane/qt/*.h) $(cd "$build/include" && ls corvane/*.h))
for h in "${headers[@]}"; do
  {
    flags=(-std=c++20 -Wall -Wextra -Werror -I "$root/include" -I "$build/include")
    [[ "$h" == corvane/qt/* || "$h" == corvane/Corvane.h ]] && flags+=($qt_flags -fPIC -DQT_WIDGETS_LIB)
    printf '#include <%s>\n#include <%s>\n' "$h" "$h" > "$work/use.cpp"
    if ! "$cxx" "${flags[@]}" -fsyntax-only "$work/use.cpp" 2> "$work/errors"; then
      echo "$h does not compile on its own:" >&2
      head -20 "$work/errors" >&2
      status=1
      continue
    fi
    if "$cxx" "${flags[@]}" -M "$work/use.cpp" | tr ' \\' '\n\n' | grep -E '/(libav[a-z]*|libsw[a-z]*|SDL)/'; then
      echo "$h includes a header of the media libraries or SDL (above)" >&2
      status=1
    fi
    checked=$((checked + 1))
  }
done
echo "checked $checked public headers"
exit $status
