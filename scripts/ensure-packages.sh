#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tovel need, when they
# are missing. Quick and silent when everything is already there.
set -euo pipefail

# TOVEL_NEED_GUI=0 leaves out what only the window needs (a server build with
# -DTOVEL_GUI=OFF); TOVEL_NEED_XVFB=1 adds the virtual display and the tools
# that the desktop runs (tests/gui/xvfb_*.sh) drive it with, and a window
# manager for the position run.
# man-db and desktop-file-utils: the install test renders the manual page and
# checks the desktop entry. Open MPI: tovel-mpi, the sort across a cluster, and
# its tests, which start it under mpirun.
packages=(g++ cmake make libgtest-dev libgmock-dev man-db desktop-file-utils
  openmpi-bin libopenmpi-dev)
if [ "${TOVEL_NEED_BENCH:-0}" = 1 ]; then
  packages+=(libbenchmark-dev)
fi
if [ "${TOVEL_NEED_FUZZ:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi
if [ "${TOVEL_NEED_GUI:-1}" = 1 ]; then
  # Qt 6 Widgets for the window; Liberation Mono stands in for Courier New.
  packages+=(qt6-base-dev fonts-liberation)
fi
if [ "${TOVEL_NEED_XVFB:-0}" = 1 ]; then
  packages+=(xvfb xauth xdotool imagemagick x11-utils openbox)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}" >&2
as_root=()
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
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
