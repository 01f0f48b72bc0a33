#!/usr/bin/env bash
# platform/api.h declares the Win32-style calls that the program outside
# platform/ makes, and no others: every function it declares must be called
# somewhere in app/, params/, engine/, mpi/ or resources/ (a call that only
# the core, the views or the tests make belongs in platform/core.h). Prints
# every function that nobody outside platform/ calls and fails when there is
# one. Run through ctest.
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root"

# The names of the functions api.h declares: a return type, then Name( at
# the start of a line (typedefs of procedure types are no functions).
mapfile -t declared < <(grep -E '^[A-Za-z_][A-Za-z0-9_ ]*[ *]+[A-Z][A-Za-z0-9]*\(' platform/api.h |
  grep -v '^typedef' | sed -E 's/^.*[ *]([A-Z][A-Za-z0-9]*)\(.*$/\1/' | sort -u)
if [ "${#declared[@]}" -eq 0 ]; then
  echo "check-api-callers: no function found in platform/api.h" >&2
  exit 1
fi

folders=()
for folder in app params engine mpi resources; do
  [ -d "$folder" ] && folders+=("$folder")
done

unused=0
for name in "${declared[@]}"; do
  # A call: the name and its opening parenthesis, outside a comment line.
  if ! grep -rhE "\\b${name}\\(" "${folders[@]}" --include='*.cpp' --include='*.h' 2>/dev/null |
      grep -vqE '^[[:space:]]*(\*|/\*|//)'; then
    echo "platform/api.h: $name is called by nothing outside platform/" >&2
    unused=1
  fi
done

if [ "$unused" -ne 0 ]; then
  echo "check-api-callers: api.h declares calls the program does not make" >&2
  exit 1
fi
echo "check-api-callers: every call api.h declares is made outside platform/"
