#!/usr/bin/env bash
# The format check itself, in small trees with a stand-in clang-format that
# calls a file unformatted when it holds the word UNFORMATTED: it passes only
# when it has checked every tracked source, and it never reports success
# having checked nothing (outside a git checkout, or with no sources).
#   check_format_test.sh CHECK_FORMAT
set -uo pipefail
script=${1:?usage: check_format_test.sh CHECK_FORMAT}
command -v git >/dev/null || { echo "git is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/clang-format" <<'STUB'
#!/usr/bin/env bash
werror=0 files=()
for a in "$@"; do
  case $a in
    --Werror) werror=1 ;;
    -i | --dry-run | --) ;;
    -*) ;;
    *) files+=("$a") ;;
  esac
done
if [[ ${#files[@]} -eq 0 ]]; then
  echo "read its standard input" >>"$STUB_LOG"
  cat >/dev/null
  exit 0
fi
status=0
for f in "${files[@]}"; do
  if grep -q UNFORMATTED "$f"; then
    echo "$f:1:1: warning: code should be clang-formatted [-Wclang-format-violations]" >&2
    ((werror == 0)) || status=1
  fi
done
exit $status
STUB
chmod +x "$work/bin/clang-format"

# name | git checkout? | files "name=text;..." | expected status (0 or not) | text expected in the output
cases=(
  'not-a-checkout|no|a.cpp=int a;|fail|git checkout'
  'no-sources|yes|notes.txt=text|fail|nothing to check'
  'formatted|yes|a.cpp=int a;;b.h=int b;|0|Every source is formatted (2 files)'
  'unformatted|yes|a.cpp=int a;;b.cpp=UNFORMATTED|fail|not formatted: b.cpp'
)

failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name checkout files expect text <<<"$c"
  tree=$work/$name
  mkdir -p "$tree/scripts"
  cp "$script" "$tree/scripts/check-format"
  # Nothing installed: the stand-in is all it needs.
  printf '%s\n' 'ensure_packages() { :; }' 'install_missing() { :; }' >"$tree/scripts/lib.sh"
  IFS=';' read -ra entries <<<"$files"
  for entry in "${entries[@]}"; do
    [[ -n $entry ]] && printf '%s\n' "${entry#*=}" >"$tree/${entry%%=*}"
  done
  if [[ $checkout == yes ]]; then
    git -C "$tree" init -q && git -C "$tree" add -A
  fi
  : >"$work/stub.log"
  # No git checkout above the tree may stand in for the one it lacks.
  output=$(cd / && GIT_CEILING_DIRECTORIES=$work STUB_LOG=$work/stub.log PATH="$work/bin:$PATH" \
             bash "$tree/scripts/check-format" </dev/null 2>&1)
  status=$?
  if { [[ $expect == 0 ]] && ((status != 0)); } || { [[ $expect == fail ]] && ((status == 0)); }; then
    echo "$name: expected status $expect, got $status" >&2
    failed=1
  fi
  if [[ $output != *"$text"* ]]; then
    echo "$name: expected \"$text\" in the output" >&2
    failed=1
  fi
  if [[ $expect == fail && $output == *"Every source is formatted"* ]]; then
    echo "$name: reported success" >&2
    failed=1
  fi
  if [[ -s $work/stub.log ]]; then
    echo "$name: clang-format $(cat "$work/stub.log")" >&2
    failed=1
  fi
  ((failed == 0)) || { echo "--- output of $name:" >&2; echo "$output" >&2; exit 1; }
done
echo "The format check fails unless it checked every source."
