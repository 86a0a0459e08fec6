# Shared by the scripts: make sure the build's Debian packages are there.
# What the terminal program, the libraries and orgsim need to build (the demo).
build_packages=(cmake g++ ninja-build nlohmann-json3-dev)
# What the tests, the desktop program, the packages and their pictures need besides.
needed_packages=("${build_packages[@]}" make pkg-config libgtest-dev libgmock-dev qt6-base-dev dpkg-dev lintian file
                 fonts-ipafont-gothic fonts-liberation)

# install_missing PACKAGE...: installs those of them that are missing.
install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "Installing missing packages: ${missing[*]}" >&2
  local sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  if ! "${sudo[@]}" apt-get update -qq || ! DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"; then
    echo "Could not install ${missing[*]}. Install them with: sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
}

# ensure_packages [EXTRA...]: installs what is missing of the build's packages
# and of the extra ones a build needs (clang, say).
ensure_packages() {
  install_missing "${needed_packages[@]}" "$@"
}

# Run as a program (bash scripts/lib.sh ensure_packages ...), for a caller
# that needs a process rather than a function: .ci/run's time limits.
if [[ ${BASH_SOURCE[0]} == "$0" && $# -gt 0 ]]; then
  "$@"
fi
