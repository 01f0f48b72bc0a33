#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tovel need, when they
# are missing. Quick and silent when everything is already there.
set -euo pipefail

# TOVEL_NEED_GUI=0 leaves out what only the window needs (a server build with
# -DTOVEL_GUI=OFF); TOVEL_NEED_XVFB=1 adds the virtual display and the tools
# that the desktop runs (tests/gui/xvfb_*.sh) drive it with, and a window
# manager for the position run; TOVEL_NEED_FUZZ=1 adds clang and the
# libFuzzer run-time of that clang; TOVEL_NEED_PACKAGE=1 adds what building
# and checking the Debian package needs; TOVEL_NEED_CLUSTER=1 adds what the
# multi-host test (tests/cluster/) needs: an sshd for each of its hosts and
# ip for its network namespaces; TOVEL_NEED_FORMAT=1 adds clang-format for
# scripts/check-format.sh.
# man-db, desktop-file-utils and appstream: the install test renders the
# manual page and checks the desktop entry and the metainfo file. locales
# (localedef): the machine-event tests make a decimal-comma locale;
# util-linux (prlimit, setpriv): they run the program under limits. Open
# MPI: tovel-mpi, the sort across a cluster, and its tests, which start it
# under mpirun.
packages=(g++ cmake make libgtest-dev libgmock-dev man-db desktop-file-utils appstream
  locales util-linux openmpi-bin libopenmpi-dev)
if [ "${TOVEL_NEED_GUI:-1}" = 1 ]; then
  # Qt 6 Widgets for the window; Liberation Mono stands in for Courier New.
  packages+=(qt6-base-dev fonts-liberation)
fi
if [ "${TOVEL_NEED_XVFB:-0}" = 1 ]; then
  # libx11-dev: the runs build their small X clients (tests/gui/wm_*.c).
  packages+=(xvfb xauth xdotool imagemagick x11-utils openbox libx11-dev)
fi
if [ "${TOVEL_NEED_FUZZ:-0}" = 1 ]; then
  packages+=(clang)
fi
if [ "${TOVEL_NEED_PACKAGE:-0}" = 1 ]; then
  # dpkg-shlibdeps (dpkg-dev) and file: cpack finds the run-time
  # dependencies with them; fakeroot: lintian.
  packages+=(dpkg-dev file fakeroot lintian)
fi

if [ "${TOVEL_NEED_FORMAT:-0}" = 1 ]; then
  packages+=(clang-format)
fi
if [ "${TOVEL_NEED_CLUSTER:-0}" = 1 ]; then
  packages+=(openssh-server openssh-client iproute2)
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

install_missing() {
  local missing=() p
  for p in "$@"; do
    installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  echo "Installing missing packages: ${missing[*]}" >&2
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      as_root=(sudo)
    else
      echo "These packages are missing and you are not root: ${missing[*]}" >&2
      echo "Install them with: apt-get install ${missing[*]}" >&2
      exit 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -q
  # Another apt-get may hold the lock for a while on a shared machine.
  "${as_root[@]}" apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 \
    "${missing[@]}"
}

install_missing "${packages[@]}"

# libFuzzer and the sanitizers' run-time come with the clang they belong to:
# the package's name carries the installed clang's major version.
if [ "${TOVEL_NEED_FUZZ:-0}" = 1 ]; then
  major="$(clang -dumpversion | cut -d. -f1)"
  install_missing "libclang-rt-$major-dev"
fi
