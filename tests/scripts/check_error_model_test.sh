#!/usr/bin/env bash
# The error-model check itself, in a small tree: every header declaration
# that breaks a rule is reported, every one that keeps them is not, and the
# tree passes once the bad ones are gone.
#   check_error_model_test.sh CHECK_ERROR_MODEL
set -uo pipefail
checker=${1:?usage: check_error_model_test.sh CHECK_ERROR_MODEL}
command -v python3 >/dev/null || { echo "python3 is not installed"; exit 77; }
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

# file | declaration (\n for a line break) | bad or ok
cases=(
  'platform/a.h|bool Save(int x);|bad'
  'platform/b.h|[[nodiscard]] bool Save(int x);|ok'
  'platform/c.h|[[nodiscard]]\nbool Save(int x);|ok'
  'platform/d.h|  bool held() const { return held_; }|ok'
  'platform/e.h|bool IsUtf8(const std::string& bytes);|ok'
  'platform/f.h|bool Pump();|ok'
  'platform/g.h|  [[nodiscard]] virtual bool SetSpeed(uint32_t bps) = 0;|ok'
  'orgsim/a.h|  virtual bool Write(int address) = 0;|bad'
  'orgsim/b.h|// bool Save(int x);|ok'
  'orgsim/c.h|inline bool WriteAll(int fd,\n                     const void* data) {|bad'
  'orgsim/d.h|  bool Flushed() override;|bad'
  'linklib/a.h|  static bool Valid(int slot) { return slot >= 0; }|ok'
  'updater/a.h|platform::Status Load(const std::string& path, std::string* error);|bad'
  'updater/b.h|void Take(int n, std::string *why = nullptr);|bad'
  'updater/c.h|  for (const std::string* part : {&a, &b}) {}|ok'
  'updater/d.h|std::optional<int> Parse(const std::string& text, std::string* error);|bad'
  'updater/e.h|const char* kText = "bool Save(std::string* e);";|ok'
  'cmdlib/cmdlib_exports.h|bool TPXOpen(std::string* port);|ok'
  'tests/a.h|bool Save(std::string* error);|ok'
  'platform/modules.h|void* LoadModule(const std::string& file, std::string* error);|ok'
)

for c in "${cases[@]}"; do
  IFS='|' read -r file line _ <<<"$c"
  mkdir -p "$(dirname "$tree/$file")"
  printf '// a header\n%b\n' "$line" >>"$tree/$file"
done

output=$(python3 "$checker" "$tree" 2>&1)
status=$?
failed=0
if ((status != 1)); then
  echo "the checker ended with $status on a tree that breaks the error model" >&2
  failed=1
fi
for c in "${cases[@]}"; do
  IFS='|' read -r file line verdict <<<"$c"
  if [[ $verdict == bad ]] && ! grep -q "^$file:" <<<"$output"; then
    echo "not reported: $file: $line" >&2
    failed=1
  elif [[ $verdict == ok ]] && grep -q "^$file:" <<<"$output"; then
    echo "reported though it keeps the rules: $file: $line" >&2
    failed=1
  fi
done

for c in "${cases[@]}"; do
  IFS='|' read -r file _ verdict <<<"$c"
  [[ $verdict == bad ]] && rm "$tree/$file"
done
if ! clean=$(python3 "$checker" "$tree" 2>&1); then
  echo "the checker failed a tree that keeps the error model:" >&2
  echo "$clean" >&2
  failed=1
fi
# A legacy declaration that went must leave the list too.
rm "$tree/platform/modules.h"
if python3 "$checker" "$tree" >/dev/null 2>&1; then
  echo "the checker passed with a legacy entry that matches nothing" >&2
  failed=1
fi

if ((failed)); then
  echo "--- the checker said:" >&2
  echo "$output" >&2
  exit 1
fi
echo "The error-model check catches each rule."
