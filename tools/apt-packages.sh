# Sourced by the set-up scripts: install_missing TAG "package marker"... installs with apt the Debian
# packages whose marker is not there yet. A marker is a file (an absolute path) or a command on PATH.
# Installing needs root; no question is ever asked, so CI can run it.
install_missing() {
  local tag=$1 entry name marker
  shift
  local missing=()
  for entry in "$@"; do
    read -r name marker <<<"$entry"
    case "$marker" in
      /*) [ -e "$marker" ] || missing+=("$name") ;;
      *) command -v "$marker" >/dev/null 2>&1 || missing+=("$name") ;;
    esac
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$tag: missing ${missing[*]}; run this script as root to install them" >&2
    return 1
  fi
  echo "$tag: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}

# What the main job (tools/run.sh) needs, setup.sh installs them too: the toolchain and the libraries
# of zarn-backtest. Debian package name, then a file or command that shows it is installed.
run_packages=(
  "cmake cmake"
  "g++ g++"
  "libcli11-dev /usr/include/CLI/CLI.hpp"
  "nlohmann-json3-dev /usr/include/nlohmann/json.hpp"
  "libpcg-cpp-dev /usr/include/pcg_random.hpp"
  "libeigen3-dev /usr/include/eigen3/Eigen/Sparse"
  "libcpp-httplib-dev /usr/include/httplib.h"
)
