#!/usr/bin/env bash
# Checks that every C and C++ file of the repository is laid out as
# .clang-format says; prints the places that are not and fails. To mend them:
#   clang-format -i $(git ls-files '*.cpp' '*.h' '*.c')
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
command -v clang-format >/dev/null || TOVEL_NEED_FORMAT=1 scripts/ensure-packages.sh
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "check-format: the files above are not laid out as .clang-format says" >&2
  echo "check-format: clang-format -i \$(git ls-files '*.cpp' '*.h' '*.c') mends them" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files as .clang-format says"
