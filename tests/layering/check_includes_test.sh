#!/usr/bin/env bash
# The layering check itself: in a small tree, every include that breaks a
# rule is reported and every one that keeps the rules is not.
#   check_includes_test.sh CHECKER
set -uo pipefail
checker=${1:?usage: check_includes_test.sh CHECKER}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

# file | include line | bad or ok
cases=(
  'orgsim/a.cpp|#include "linklib/link_state.h"|bad'
  'orgsim/b.cpp|#include "linklib/linklib_exports.h"|ok'
  'cmdlib/a.cpp|#include "linklib/packet.h"|bad'
  'cmdlib/b.cpp|#include "linklib/linklib_exports.h"|ok'
  'cmdlib/h.cpp|#include "linklib/linklib_exports.def"|ok'
  'orgsim/d.cpp|#include "linklib/linklib_exports.def"|bad'
  'cmdlib/c.cpp|#include "orgsim/orgsim.h"|bad'
  'linklib/a.cpp|#include "tests/linklib/far_end.h"|bad'
  'bench/a.cpp|#include "tests/cmdlib/kit_files.h"|bad'
  'bench/b.cpp|#include "orgsim/orgsim.h"|ok'
  'fuzz/a.cpp|#include <tests/orgsim/organizer_fixture.h>|bad'
  'updater/a.cpp|#include "cmdlib/library_state.h"|bad'
  'updater/b.cpp|#include "linklib/linklib_exports.h"|bad'
  'updater/c.cpp|#include "cmdlib/cmdlib_exports.h"|ok'
  'updater/d.cpp|#include "cmdlib/tpxcmd_loader.h"|ok'
  'updater/e.cpp|  #  include "platform/serial.h"|ok'
  'updater/core/a.cpp|#include "updater/cli/terminal_ui.h"|bad'
  'updater/core/b.cpp|#include "updater/gui/main_window.h"|bad'
  'updater/core/c.cpp|#include "updater/core/settings/profile.h"|ok'
  'updater/core/d.cpp|#include "platform/serial.h"|ok'
  'updater/cli/a.cpp|#include "updater/core/settings/profile.h"|ok'
  'updater/core/store/a.cpp|#include "updater/core/workflow/update_form.h"|bad'
  'updater/core/store/b.cpp|#include "updater/core/user_interface.h"|bad'
  'updater/core/settings/a.cpp|#include "updater/core/store/update_log.h"|bad'
  'updater/core/settings/b.cpp|#include "updater/core/user_interface.h"|ok'
  'updater/core/report/a.cpp|#include "updater/core/workflow/identify.h"|bad'
  'updater/core/report/b.cpp|#include "cmdlib/cmdlib_exports.h"|ok'
  'updater/core/workflow/a.cpp|#include "updater/core/store/update_log.h"|ok'
  'platform/a.cpp|#include "linklib/linklib_exports.h"|bad'
  'platform/b.cpp|#include "updater/core/settings/profile.h"|bad'
  'platform/c.cpp|#include "platform/clock.h"|ok'
  'platform/d.cpp|#include "platform/detail/port_names.h"|ok'
  'updater/cli/b.cpp|#include "platform/detail/port_names.h"|bad'
  'updater/core/e.cpp|#include <platform/detail/uucp_lock.h>|bad'
  'linklib/b.cpp|#include "platform/detail/serial_posix.h"|bad'
  'bench/c.cpp|#include "platform/detail/port_names.h"|bad'
  'fuzz/b.cpp|#include "platform/detail/port_names.h"|ok'
  'cmdlib/d.cpp|#include "tpxcmd_library.h"|bad'
  'cmdlib/e.cpp|#include "../tests/cmdlib/kit_files.h"|bad'
  'cmdlib/f.cpp|#include "beside.h"|ok'
  'cmdlib/g.cpp|#include <vector>|ok'
)

touch_file() { mkdir -p "$(dirname "$tree/$1")" && touch "$tree/$1"; }
touch_file cmdlib/beside.h
for c in "${cases[@]}"; do
  IFS='|' read -r file line _ <<<"$c"
  touch_file "$file"
  printf '// a file\n%s\n' "$line" >>"$tree/$file"
done

output=$(bash "$checker" "$tree" 2>&1)
status=$?
failed=0
if ((status == 0)); then
  echo "the checker passed a tree that breaks the layering" >&2
  failed=1
fi
for c in "${cases[@]}"; do
  IFS='|' read -r file line expect <<<"$c"
  if grep -q "^$file:2: " <<<"$output"; then reported=bad; else reported=ok; fi
  if [[ $reported != "$expect" ]]; then
    echo "$file ($line): expected $expect, the checker said $reported" >&2
    failed=1
  fi
done
((failed == 0)) || { echo "--- checker output:" >&2; echo "$output" >&2; exit 1; }
echo "Every rule is caught."
