#!/usr/bin/env bash
# Fails when a binary or shared object built under DIR links a media library
# (libav*, libsw*) or SDL: those are loaded at run time only.
set -euo pipefail
dir="${1:?usage: check-needed.sh BUILD_DIR}"
checked=0
bad=0
while IFS= read -r -d '' f; do
  [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = "177ELF" ] || continue
  checked=$((checked + 1))
  if offenders=$(readelf -d "$f" 2>/dev/null | grep NEEDED | grep -E '\[lib(av|sw|SDL)' ); then
    echo "$f links a media library at build time:"
    echo "$offenders"
    bad=1
  fi
done < <(find "$dir" -type f \( -perm -u+x -o -name '*.so*' \) -not -path '*/CMakeFiles/*' -print0)
echo "checked $checked binaries"
[ "$checked" -gt 0 ] || { echo "no binaries found under $dir"; exit 1; }
exit $bad
