#!/usr/bin/env bash
# Fails when a library's version script does not list exactly the names of
# its table of exports, or (given the built library) when the library does
# not export exactly those names; says which names are missing where.
#   check_exports.sh TABLE MAP [LIBRARY]
set -uo pipefail
table=${1:?usage: check_exports.sh TABLE MAP [LIBRARY]}
map=${2:?usage: check_exports.sh TABLE MAP [LIBRARY]}
library=${3:-}

# The name of each row: the third argument of XXX_EXPORT(binding, result, name, ...).
table_names() {
  sed -n 's/^[[:space:]]*[A-Z]*_EXPORT([[:space:]]*[a-z]*[[:space:]]*,[^,]*,[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]*,.*/\1/p' "$1" |
    sort
}
# The names of the `global:` part, up to `local:`.
map_names() {
  sed -n '/global:/,/local:/p' "$1" | sed 's/global://; s/local:.*//' | tr ';' '\n' |
    tr -d ' \t' | grep -v '^$' | sort
}
library_names() {
  nm -D --defined-only "$1" | awk '{print $NF}' | sed 's/@.*//' | sort
}

failed=0
compare() {  # what-a names-a what-b names-b
  local only_a only_b
  only_a=$(comm -23 <(echo "$2") <(echo "$4"))
  only_b=$(comm -13 <(echo "$2") <(echo "$4"))
  if [[ -n $only_a ]]; then
    echo "in $1 but not in $3:" $only_a >&2
    failed=1
  fi
  if [[ -n $only_b ]]; then
    echo "in $3 but not in $1:" $only_b >&2
    failed=1
  fi
}

[[ -r $table && -r $map ]] || { echo "cannot read $table or $map" >&2; exit 2; }
rows=$(table_names "$table")
[[ -n $rows ]] || { echo "$table has no rows" >&2; exit 2; }
[[ -z $(uniq -d <<<"$rows") ]] || { echo "$table names twice:" $(uniq -d <<<"$rows") >&2; failed=1; }
compare "$table" "$rows" "$map" "$(map_names "$map")"
if [[ -n $library ]]; then
  exported=$(library_names "$library") || { echo "cannot list the exports of $library" >&2; exit 2; }
  compare "$table" "$rows" "$library's exports" "$exported"
fi
((failed == 0)) || exit 1
echo "$(wc -l <<<"$rows") exports, the same in $table, $map${library:+ and $library}."
