#!/usr/bin/env bash
# vq3upd's command line is read before it looks for a display: without one,
# a wrong argument is a usage error (status 2), --help and --version answer,
# and Qt's own options are still Qt's.
#   gui_command_line_test.sh PATH_TO_VQ3UPD
set -u
program=${1:?usage: gui_command_line_test.sh PATH_TO_VQ3UPD}
failures=0
contains() {  # file part: an empty part is in every file
  [[ -z $2 ]] || grep -qF -- "$2" "$1"
}
check() {  # name expected_status expected_stderr_part expected_stdout_part args...
  local name=$1 status=$2 err_part=$3 out_part=$4
  shift 4
  local out err got
  out=$(mktemp) err=$(mktemp)
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" "$@" \
    >"$out" 2>"$err" </dev/null
  got=$?
  if [[ $got != "$status" ]] || ! contains "$err" "$err_part" || ! contains "$out" "$out_part"; then
    echo "FAILED: $name: status $got (expected $status)"
    echo "stdout:"; cat "$out"; echo "stderr:"; cat "$err"
    failures=$((failures + 1))
  fi
  rm -f "$out" "$err"
}
check "unknown option" 2 "vq3upd: unknown argument: --bogus" "" --bogus
check "usage follows the error" 2 "usage: vq3upd [--settings FILE]" "" --bogus
check "--settings without its file" 2 "--settings needs a file" "" --settings
check "a Qt option does not hide a wrong one" 2 "unknown argument: --bogus" "" \
  -style Fusion --bogus
check "--help needs no display" 0 "" "usage: vq3upd" --help
check "--version needs no display" 0 "" "vq3upd " --version
check "--help after a Qt option" 0 "" "usage: vq3upd" -platform offscreen --help
if ((failures > 0)); then
  echo "$failures failed"
  exit 1
fi
echo "7 passed, 0 failed"
