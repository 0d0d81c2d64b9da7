#!/usr/bin/env bash
# The dependency rules that the includes must keep, checked from the source
# tree (argument: the repository root):
#   - geodb/, host/, gdalio/ and toolkit/ include nothing of quillmark/ but
#     quillmark/platform/, and quillmark/platform/ includes nothing else of
#     quillmark/: the platform interfaces are shared ground, the add-in is not;
#   - inside geodb/ a file includes only its own layer and the layers above it,
#     in the order written at the top of geodb/internals.h (the public set at
#     the top of geodb/ first, then storage/, model/, engine/, operations/,
#     platform_objects/, database_impl/).
# An include that breaks a rule fails unless allowed_upward_includes.txt
# lists it (it lists none), and so does a listed include that no longer
# occurs (the list can only shrink).
set -euo pipefail
root=${1:?usage: includes_test.sh REPOSITORY_ROOT}
here=$(cd "$(dirname "$0")" && pwd)
cd "$root"

# Each quoted include of the C++ files under the given folders, as
# "FILE -> HEADER".
includes() {
  grep -rHE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$@" |
    sed -E 's/^([^:]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1 -> \2/'
}

# The layer of a geodb/ path, by its folder: 0 for the public set at the top.
layer_of() {
  case "$1" in
    geodb/storage/*) echo 1 ;;
    geodb/model/*) echo 2 ;;
    geodb/engine/*) echo 3 ;;
    geodb/operations/*) echo 4 ;;
    geodb/platform_objects/*) echo 5 ;;
    geodb/database_impl/*) echo 6 ;;
    geodb/*/*) echo "unknown" ;;
    *) echo 0 ;;
  esac
}

found=$(mktemp)
trap 'rm -f "$found"' EXIT

includes geodb host gdalio toolkit quillmark/platform |
  awk '$3 ~ /^quillmark\// && $3 !~ /^quillmark\/platform\//' >>"$found"

while read -r file arrow header; do
  [[ "$header" == geodb/* ]] || continue
  from=$(layer_of "$file")
  to=$(layer_of "$header")
  if [[ "$from" == unknown || "$to" == unknown ]]; then
    echo "$file -> $header: a folder of geodb/ that geodb/internals.h gives no layer" >&2
    exit 1
  fi
  if ((to > from)); then echo "$file $arrow $header" >>"$found"; fi
done < <(includes geodb)

allowed=$({ grep -vE '^[[:space:]]*(#|$)' "$here/allowed_upward_includes.txt" || true; } | sort -u)
new=$(comm -23 <(sort -u "$found") <(echo "$allowed"))
gone=$(comm -13 <(sort -u "$found") <(echo "$allowed"))
status=0
if [[ -n "$new" ]]; then
  echo "Includes against the layers (see geodb/internals.h and quillmark/platform/README.md):" >&2
  echo "$new" | sed 's/^/  /' >&2
  status=1
fi
if [[ -n "$gone" ]]; then
  echo "Listed in tests/layers/allowed_upward_includes.txt but no longer in the code (remove them there):" >&2
  echo "$gone" | sed 's/^/  /' >&2
  status=1
fi
if ((status == 0)); then
  echo "layers hold; $(echo "$allowed" | grep -c . || true) known exceptions listed"
fi
exit $status
