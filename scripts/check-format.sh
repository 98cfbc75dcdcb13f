#!/usr/bin/env bash
# Checks that every C++ file of the repository is laid out as .clang-format
# says, with the clang-format that scripts/install-deps.sh installs (another
# version may lay out some constructs differently).
#   scripts/check-format.sh        lists the files that are not, and fails
#   scripts/check-format.sh --fix  formats them in place
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
format=clang-format-14
cd "$root"

if git rev-parse --git-dir > /dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find apps bench kit plugins tests tools -name '*.cpp' -o -name '*.h' | sort)
fi

if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
  exit 0
fi

bad=()
for f in "${files[@]}"; do
  if ! "$format" --dry-run --Werror "$f" > /dev/null 2>&1; then bad+=("$f"); fi
done
if [ ${#bad[@]} -gt 0 ]; then
  printf '%s\n' "${bad[@]}" >&2
  echo "check-format: ${#bad[@]} file(s) not formatted; scripts/check-format.sh --fix formats them" >&2
  exit 1
fi
