#!/usr/bin/env bash
# package_deb: builds the .deb from the build folder BUILD, checks its fields
# and lintian's verdict, unpacks it with dpkg-deb -x and runs the installed
# programs from an unrelated directory: --version of both front ends, and an
# update of orgsim (from the package too) with vq3upd-cli on COM7.
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/vq3pkg.XXXXXX")
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package_deb: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/*.deb)
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Depends Recommends

depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* ]] || fail "Depends lacks libc6: $depends"
if [[ -f $build/bin/vq3upd ]]; then
  [[ $depends == *libqt6widgets6* ]] || fail "Depends lacks libqt6widgets6: $depends"
fi
recommends=$(dpkg-deb -f "$deb" Recommends)
for font in fonts-ipafont-gothic fonts-liberation; do
  [[ $recommends == *$font* ]] || fail "Recommends lacks $font: $recommends"
done

# Errors fail; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

root=$work/root
dpkg-deb -x "$deb" "$root"
expected=(usr/bin/vq3upd-cli usr/bin/orgsim
          usr/lib/vq3upd/libTPXCmd.so usr/lib/vq3upd/libZEPComm.so usr/lib/vq3upd/libvq3platform.so
          usr/share/applications/vq3upd.desktop usr/share/icons/hicolor/scalable/apps/vq3upd.svg
          usr/share/man/man1/vq3upd-cli.1.gz usr/share/doc/vq3upd/copyright)
[[ -f $build/bin/vq3upd ]] && expected+=(usr/bin/vq3upd)
for f in "${expected[@]}"; do [[ -f $root/$f ]] || fail "missing from the package: /$f"; done

# From a directory that has nothing to do with the package or the build.
cd "$work"
bin=$root/usr/bin
"$bin/vq3upd-cli" --version
[[ -x $bin/vq3upd ]] && "$bin/vq3upd" --version

# A short update: orgsim's kit, orgsim linked as COM7 in a private home.
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
"$bin/orgsim" kit --out "$work/kit" --kb 72 >/dev/null
"$bin/orgsim" --link COM7 --summary "$work/summary.json" >"$work/orgsim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [[ -L $XDG_CONFIG_HOME/vq3upd/ports/COM7 ]] && break; sleep 0.1; done
[[ -L $XDG_CONFIG_HOME/vq3upd/ports/COM7 ]] || { cat "$work/orgsim.log"; fail "orgsim did not link COM7"; }
status=0
"$bin/vq3upd-cli" --port COM7 --settings "$work/kit/VQ3UPD.ini" >"$work/update.log" 2>&1 || status=$?
kill -INT "$sim_pid"
wait "$sim_pid" || true
sim_pid=
[[ $status -eq 0 ]] || { cat "$work/update.log"; fail "vq3upd-cli ended with $status"; }
grep -q '"result": "pass"' "$work/summary.json" || { cat "$work/summary.json"; fail "no passed checksum"; }
echo "package_deb: installed programs updated orgsim from $(dirname "$root")"
