#!/usr/bin/env bash
# The layers of the program, as the includes of its sources must keep them:
# common/ includes only common/; params/ only common/ and params/ (it shows
# nothing, so it knows no window); engine/ only common/ and engine/ (its
# clock is its own, so it needs no platform); mpi/ (tovel-mpi: its engine,
# and a main that starts the program on rank 0) only the engine, common/
# and app/, never the platform: a cluster's rank opens no window;
# platform/ knows nothing of sorting. Prints every include that breaks a rule
# and fails when there is one. Run by .ci/run's ./test through ctest.
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root"

# layer, then the folders its includes may name
rules=(
  "common common"
  "params params common"
  "engine engine common"
  "mpi mpi engine common app"
  "platform platform"
  "resources resources platform common"
)

broken=0
for rule in "${rules[@]}"; do
  read -r layer allowed <<<"$rule"
  [ -d "$layer" ] || continue
  pattern="^(${allowed// /|})/"
  while IFS= read -r hit; do
    file="${hit%%:*}"
    rest="${hit#*:}"
    line="${rest%%:*}"
    target="$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"${rest#*:}")"
    # Only includes of the project's own folders are judged.
    case "$target" in
      app/*|common/*|engine/*|mpi/*|params/*|platform/*|resources/*) ;;
      *) continue ;;
    esac
    if ! [[ "$target" =~ $pattern ]]; then
      echo "$file:$line: $layer/ may not include $target" >&2
      broken=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$layer" \
             --include='*.h' --include='*.cpp' --include='*.h.in' || true)
done

if [ "$broken" -ne 0 ]; then
  echo "check-layers: an include crosses the program's layers" >&2
  exit 1
fi
echo "check-layers: every include keeps to its layer"
