#!/usr/bin/env bash
# The exports check itself: a table and a version script that agree pass;
# a name the other lacks, or a row named twice, fails and is named.
#   check_exports_test.sh CHECKER
set -uo pipefail
checker=${1:?usage: check_exports_test.sh CHECKER}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

table_rows=(
  'X_EXPORT(required, int32_t, XOpen, (const char* name))'
  'X_EXPORT(optional, void*, XRead,'
  '         (int32_t port, uint32_t timeout_ms))'
  'X_EXPORT(unbound, void, XClose, (void))'
)
# table extra row | map global names | expected result | name the report must hold
cases=(
  '|XOpen; XRead; XClose;|ok|'
  '|XOpen; XRead;|bad|XClose'
  '|XOpen; XRead; XClose; XSeek;|bad|XSeek'
  'X_EXPORT(required, int32_t, XSeek, (int32_t port))|XOpen; XRead; XClose;|bad|XSeek'
  'X_EXPORT(required, int32_t, XOpen, (const char* name))|XOpen; XRead; XClose;|bad|XOpen'
)
failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r extra names expect named <<<"$c"
  { printf '%s\n' "/* a table */" "${table_rows[@]}"; [[ -n $extra ]] && echo "$extra"; } >"$tree/x.def"
  printf '{\n  global:\n    %s\n  local: *;\n};\n' "$names" >"$tree/x.map"
  output=$(bash "$checker" "$tree/x.def" "$tree/x.map" 2>&1)
  if (($? == 0)); then result=ok; else result=bad; fi
  if [[ $result != "$expect" ]] || [[ -n $named && $output != *"$named"* ]]; then
    echo "extra row '$extra', map '$names': expected $expect${named:+ naming $named}, got $result:" >&2
    echo "$output" >&2
    failed=1
  fi
done
((failed == 0)) || exit 1
echo "Every disagreement is caught."
