#!/usr/bin/env bash
# Writes the seed inputs of fuzz_cmdlib_repro_files from orgsim's sample kit,
# so that fuzzing starts from a map with all nine names and gets to the checks
# after it (start-up patch, image sum) at once:
#   fuzz/cmdlib_repro_files_seeds.sh build/bin/orgsim fuzz/corpus/cmdlib_repro_files
# Each seed is the kit's map and the kit's image past its first 64 KB (plain,
# scrambled with its trailer, or none); the target puts 64 KB of zeros before.
set -euo pipefail
orgsim=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$orgsim" kit --out "$work/plain" --kb 72 > /dev/null
"$orgsim" kit --out "$work/scrambled" --kb 72 --scrambled > /dev/null
mkdir -p "$out"

# seed NAME ROM: two bytes give the map's length, whose low bits 01 ask for
# the 64 KB of zeros; blank lines at the map's end make it such a length.
seed() {
  local map=$work/map
  cp "$work/plain/VQ3SAMPLE.MAP" "$map"
  while (($(stat -c %s "$map") % 4 != 1)); do echo >> "$map"; done
  local n
  n=$(stat -c %s "$map")
  {
    printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $((n >> 8)))"
    cat "$map"
    if [ -n "$2" ]; then tail -c +65537 "$2"; fi
  } > "$out/$1"
}
seed kit72_plain "$work/plain/VQ3SAMPLE.ROM"
seed kit72_scrambled "$work/scrambled/VQ3SAMPLE.ROM"
seed kit64_map_only ""
