#!/usr/bin/env bash
# Checks that the kit's folders depend only on the folders below them: each
# folder may include from the folders listed for it (and from itself), nothing
# else; that the public headers (include/corvane) include nothing of the kit's
# insides; and that the programs see the kit as any host does, through the
# public headers alone.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

declare -A allowed=(
  [platform]=""
  [base]="platform"
  [options]="platform base"
  [convert]="platform base"
  [bufferpool]="platform base"
  [pipeline]="platform base"
  [probe]="platform base"
  [dvd]="platform base"
  [transcoder]="platform base options convert bufferpool pipeline probe"
  [encoder]="platform base options convert bufferpool pipeline probe transcoder"
  [player]="platform base options convert bufferpool pipeline probe dvd"
  [forms]="platform base convert probe transcoder"
)

status=0
for dir in "$root"/kit/*/; do
  folder="$(basename "$dir")"
  if [ -z "${allowed[$folder]+set}" ]; then
    echo "kit/$folder: a folder the layer check does not know; add it to scripts/check-layers.sh" >&2
    status=1
    continue
  fi
  while IFS= read -r line; do
    file="${line%%:*}"
    used="$(sed -E 's/.*#include "([a-z]+)\/.*/\1/' <<< "$line")"
    [ "$used" = "$folder" ] && continue
    case " ${allowed[$folder]} " in
      *" $used "*) ;;
      *) echo "${file#"$root"/}: kit/$folder may not include from kit/$used" >&2; status=1 ;;
    esac
  done < <(grep -HE '^#include "[a-z]+/' "$dir"*.h "$dir"*.cpp 2>/dev/null || true)
done

# The public headers: other public headers and the system's, never the kit's insides.
while IFS= read -r line; do
  echo "${line#"$root"/}: a public header may include only <corvane/...> and system headers" >&2
  status=1
done < <(grep -rHE '^#include "' "$root/include" || true)

# The programs: the public headers, their own files and their toolkit.
for dir in "$root"/apps/*/; do
  while IFS= read -r line; do
    echo "${line#"$root"/}: a program may include only the kit's public headers (<corvane/...>)" >&2
    status=1
  done < <(grep -HE '^#include "[a-z]+/' "$dir"*.h "$dir"*.cpp 2>/dev/null || true)
done
exit $status
