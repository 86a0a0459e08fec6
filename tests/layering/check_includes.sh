#!/usr/bin/env bash
# Fails when a folder of the product includes what its layer must not:
# anything of tests/, the insides of a library the folder meets only through
# its exports, another folder's insides (platform/detail/), or a layer above
# its own. The platform layer includes none of the others. A bare "name.h"
# must lie beside the file that includes it, so an include directory cannot
# smuggle in another folder, and no include climbs out with "../".
#   check_includes.sh SOURCE_ROOT
set -uo pipefail
root=${1:?usage: check_includes.sh SOURCE_ROOT}

project_folders=(platform linklib cmdlib orgsim updater bench fuzz tests)

# What each folder may include besides its own files: a folder ("dir/") or
# one header.
declare -A may_use=(
  [platform]=""
  [linklib]="platform/"
  # The link library's table of exports is a part of its interface.
  [cmdlib]="platform/ linklib/linklib_exports.h linklib/linklib_exports.def"
  [orgsim]="platform/ linklib/linklib_exports.h"
  [updater]="platform/ cmdlib/cmdlib_exports.h cmdlib/cmdlib_texts.h cmdlib/tpxcmd_loader.h"
  # The UI-free core serves both front ends and includes neither.
  [updater/core]="platform/ cmdlib/cmdlib_exports.h cmdlib/cmdlib_texts.h cmdlib/tpxcmd_loader.h"
  # The core's rooms: the workflow uses all of them; the others stand on the
  # platform and the core's face to its front ends (user_interface.h,
  # outcomes.h), and none of them on the workflow; a report names the
  # settings' files.
  [updater/core/settings]="platform/ updater/core/user_interface.h updater/core/outcomes.h"
  [updater/core/store]="platform/"
  [updater/core/report]="platform/ cmdlib/cmdlib_exports.h updater/core/user_interface.h updater/core/outcomes.h updater/core/settings/"
  [bench]="platform/ linklib/ cmdlib/ orgsim/ updater/"
  [fuzz]="platform/ linklib/ cmdlib/ orgsim/ updater/"
)

# The insides of a folder ("dir/"), which only the folder itself and these
# others may include, whatever the rules above let them use of the folder.
# The fuzz targets feed the platform's parsers directly.
declare -A insides=(
  [platform/detail/]="fuzz"
)

# The insides that `include` reaches into and `folder` may not, or nothing.
forbidden_insides() {  # folder include
  local folder=$1 include=$2 inner owner other
  for inner in "${!insides[@]}"; do
    [[ $include == "$inner"* ]] || continue
    owner=${inner%%/*}
    [[ $folder == "$owner" || $folder == "$owner/"* ]] && continue
    for other in ${insides[$inner]}; do
      [[ $folder == "$other" || $folder == "$other/"* ]] && continue 2
    done
    echo "$inner"
    return
  done
}

allowed() {  # folder include
  local folder=$1 include=$2 entry
  [[ $include == "$folder/"* ]] && return 0
  for entry in ${may_use[$folder]}; do
    if [[ $entry == */ ]]; then
      [[ $include == "$entry"* ]] && return 0
    else
      [[ $include == "$entry" ]] && return 0
    fi
  done
  return 1
}

is_project_path() {
  local top=${1%%/*} f
  [[ $1 == */* ]] || return 1
  for f in "${project_folders[@]}"; do [[ $top == "$f" ]] && return 0; done
  return 1
}

failures=0
report() {
  echo "$1" >&2
  failures=$((failures + 1))
}

for folder in "${!may_use[@]}"; do
  [[ -d $root/$folder ]] || continue
  while IFS= read -r -d '' file; do
    relative=${file#"$root"/}
    line_number=0
    while IFS= read -r line || [[ -n $line ]]; do
      line_number=$((line_number + 1))
      [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]*)[\"\>] ]] || continue
      quote=${BASH_REMATCH[1]} include=${BASH_REMATCH[2]}
      where="$relative:$line_number: includes $include"
      if [[ $include == *../* || $include == ../* ]]; then
        report "$where: climbs out of its folder"
      elif is_project_path "$include"; then
        inner=$(forbidden_insides "$folder" "$include")
        if [[ -n $inner ]]; then
          report "$where: $inner is the insides of ${inner%%/*}/, which $folder/ must not include"
        elif ! allowed "$folder" "$include"; then
          report "$where, which $folder/ must not (it may use: ${may_use[$folder]:-nothing outside itself})"
        fi
      elif [[ $quote == '"' && $include != */* && ! -e $(dirname "$file")/$include ]]; then
        report "$where, which is not beside it (found through an include folder?)"
      fi
    done <"$file"
  done < <(find "$root/$folder" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' \
             -o -name '*.cc' -o -name '*.cpp' -o -name '*.inc' \) -print0)
done

if ((failures > 0)); then
  echo "$failures include(s) break the layering." >&2
  exit 1
fi
echo "Layering holds."
