#!/usr/bin/env bash
# Formats the C and C++ files that git tracks with the house style
# (.clang-format at the root).
#   scripts/format.sh            rewrites every file that is off
#   scripts/format.sh --check    changes nothing; names every file that is off
#                                and fails if there is one
#   scripts/format.sh [--check] PATH...   the same, for the files under PATHs
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi

files=()
while IFS= read -r f; do
  files+=("$f")
done < <(git ls-files -- "$@" | grep -E '\.(c|cc|cpp|h|hpp)$')
[ ${#files[@]} -eq 0 ] && exit 0

if [ $check = 0 ]; then
  clang-format -i "${files[@]}"
  exit 0
fi

off=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || off+=("$f")
done
if [ ${#off[@]} -ne 0 ]; then
  echo "Not in the house style (fix with scripts/format.sh, see the changes with clang-format --dry-run FILE):" >&2
  printf '  %s\n' "${off[@]}" >&2
  exit 1
fi
