#!/usr/bin/env bash
# Builds the Debian packages from the release build (cpack -G DEB): tovel,
# the program, libtovel-dev, the engine for other programs, and tovel-mpi,
# the sort across an MPI job. Checks each with lintian and the programs'
# dependencies, installs them with dpkg, runs the installed program (its
# version, a sort of a small file, and its window on Qt's offscreen platform
# from the installed module) and tovel-mpi (its version and help, and the
# same sort under a one-rank mpirun, compared with tovel's output), builds
# the example program against the installed engine (find_package(Tovel) and
# pkg-config) and runs it, and removes the packages again. Needs root (or sudo); .ci/run
# calls it, and it runs alone as well:
#
#   scripts/check-package.sh          # the packages land in build-release/
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
TOVEL_NEED_PACKAGE=1 scripts/ensure-packages.sh
build="${TOVEL_RELEASE_BUILD_DIR:-build-release}"
jobs="${TOVEL_JOBS:-$(nproc)}"

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "check-package: installing the package needs root or sudo" >&2
    exit 1
  fi
fi
# An installed tovel that is not ours to remove is left alone.
for package in tovel libtovel-dev tovel-mpi; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    echo "check-package: a $package package is already installed; remove it first (dpkg -r $package)" >&2
    exit 1
  fi
done

# Debian's hardening flags (stack protector, fortified calls, read-only
# relocations bound at start), as a package built by dpkg-buildpackage has.
flags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS) \
$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)"
linker="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)"
cmake -S . -B "$build" -DTOVEL_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DTOVEL_MPI=ON -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$linker" \
  -DCMAKE_MODULE_LINKER_FLAGS="$linker" >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
rm -f "$build"/tovel_*.deb "$build"/libtovel-dev_*.deb "$build"/tovel-mpi_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
arch="$(dpkg --print-architecture)"
deb="$(ls "$build"/tovel_*_"$arch".deb 2>/dev/null | head -1)"
dev="$(ls "$build"/libtovel-dev_*_"$arch".deb 2>/dev/null | head -1)"
[ -f "$deb" ] || { echo "check-package: cpack made no tovel package in $build" >&2; exit 1; }
[ -f "$dev" ] || { echo "check-package: cpack made no libtovel-dev package in $build" >&2; exit 1; }
mpi="$(ls "$build"/tovel-mpi_*_"$arch".deb 2>/dev/null | head -1)"
[ -f "$mpi" ] || { echo "check-package: cpack made no tovel-mpi package in $build" >&2; exit 1; }
release="$(dpkg-deb -f "$deb" Version)"
for package in "$dev" "$mpi"; do
  [ "$(dpkg-deb -f "$package" Version)" = "$release" ] ||
    { echo "check-package: $package's version is not $release" >&2; exit 1; }
done

# lintian: no errors and no warnings. As root it says so; that line is no
# finding.
for package in "$deb" "$dev" "$mpi"; do
  if ! findings="$(lintian --fail-on error,warning "$package" 2>&1)"; then
    printf '%s\n' "$findings" >&2
    echo "check-package: lintian finds fault with $package" >&2
    exit 1
  fi
  printf '%s\n' "$findings" | grep -v -e 'running with root privileges' -e '^$' || true
done
# libtovel-dev holds the headers, the static library, the CMake package and
# the pkg-config file, and nothing that would want a runtime package.
contents="$(dpkg-deb -c "$dev" | awk '{print $6}')"
for wanted in ./usr/include/tovel/run_sort.h "libtovel-engine\.a$" "cmake/Tovel/TovelConfig\.cmake$" \
    "pkgconfig/tovel-engine\.pc$" ./usr/share/doc/libtovel-dev/copyright; do
  grep -q -- "$wanted" <<<"$contents" || { echo "check-package: libtovel-dev lacks $wanted" >&2; exit 1; }
done
if grep -q '\.so' <<<"$contents"; then
  echo "check-package: libtovel-dev holds a shared object" >&2
  exit 1
fi
# dpkg-shlibdeps found the window module's libraries: the program links no Qt.
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libqt6widgets6 libqt6gui6 libqt6core6 libc6 libstdc++6; do
  if ! grep -q "\(^\|, \)$library\( \|,\|$\)" <<<"$depends"; then
    echo "check-package: Depends lacks $library: $depends" >&2
    exit 1
  fi
done

# tovel-mpi holds the program and its manual page, and depends on the same
# release of tovel, on mpirun's package and on Open MPI's library as
# dpkg-shlibdeps found it; tovel itself needs no MPI.
contents="$(dpkg-deb -c "$mpi" | awk '{print $6}')"
for wanted in ./usr/bin/tovel-mpi ./usr/share/man/man1/tovel-mpi.1.gz ./usr/share/doc/tovel-mpi/copyright; do
  grep -qx -- "$wanted" <<<"$contents" || { echo "check-package: tovel-mpi lacks $wanted" >&2; exit 1; }
done
mpi_depends="$(dpkg-deb -f "$mpi" Depends)"
for library in "tovel (= $release)" openmpi-bin 'libopenmpi[0-9][0-9]*' libc6 libstdc++6; do
  if ! grep -q "\(^\|, \)$library\( \|,\|$\)" <<<"$mpi_depends"; then
    echo "check-package: tovel-mpi's Depends lacks $library: $mpi_depends" >&2
    exit 1
  fi
done
if grep -qi mpi <<<"$depends"; then
  echo "check-package: tovel depends on MPI: $depends" >&2
  exit 1
fi

cleanup() {
  "${as_root[@]}" dpkg -r tovel-mpi tovel libtovel-dev >/dev/null 2>&1 || true
  rm -rf "${work:-}"
}
trap cleanup EXIT
"${as_root[@]}" dpkg -i "$deb" "$dev" "$mpi" >/dev/null

version="$(/usr/bin/tovel --version)"
[ "$version" = "Tovel $release" ] || { echo "check-package: --version says '$version'" >&2; exit 1; }
# A sort of a small file, in a directory with a dot in its name.
work="$(mktemp -d --tmpdir tovel-package.XXXXXX)"
printf 'b1Xa3Yc2Z' >"$work/sales.dat"
(cd "$work" && /usr/bin/tovel --sort --input ./sales.dat --record-length 3 --key 1,1)
sorted="$(cat "$work/salesSrt.dat")"
[ "$sorted" = "a3Yb1Xc2Z" ] || { echo "check-package: the sort wrote '$sorted'" >&2; exit 1; }
# tovel-mpi: its own help, tovel's version, and the same sort under a
# one-rank mpirun giving tovel's output and report (times aside).
[ "$(/usr/bin/tovel-mpi --version)" = "Tovel $release" ] ||
  { echo "check-package: tovel-mpi --version says '$(/usr/bin/tovel-mpi --version)'" >&2; exit 1; }
/usr/bin/tovel-mpi --help | head -1 | grep -q '^Usage: mpirun .* tovel-mpi ' ||
  { echo "check-package: tovel-mpi --help is not its own usage" >&2; exit 1; }
awk 'BEGIN { srand(7); for (i = 0; i < 5000; i++) printf "%08d%c\n", int(rand() * 1e8), 65 + i % 26 }' \
  >"$work/lines.txt"
# Both write the same output name, which the report shows.
(cd "$work" && /usr/bin/tovel --sort --input ./lines.txt --output ./sorted.txt --record-length 10 \
  --key 1,8,c,d --statistics)
mv "$work/SortStat.txt" "$work/one.stat"
mv "$work/sorted.txt" "$work/one.txt"
(cd "$work" && mpirun --allow-run-as-root -n 1 /usr/bin/tovel-mpi --sort --input ./lines.txt \
  --output ./sorted.txt --record-length 10 --key 1,8,c,d --statistics) ||
  { echo "check-package: the installed tovel-mpi failed under mpirun" >&2; exit 1; }
cmp "$work/one.txt" "$work/sorted.txt" ||
  { echo "check-package: tovel-mpi's output is not tovel's" >&2; exit 1; }
untimed() { grep -v -e 'Date - ' -e ' Clicks' "$1"; }
grep -q 'Number of Records: *5,000' "$work/one.stat" &&
  [ "$(untimed "$work/one.stat")" = "$(untimed "$work/SortStat.txt")" ] ||
  { echo "check-package: tovel-mpi's report differs from tovel's (times aside)" >&2; exit 1; }
man -w tovel-mpi >/dev/null
# The program links no Qt; its window comes from the installed module, in a
# directory of its own.
if ldd /usr/bin/tovel | grep -qi qt; then
  echo "check-package: /usr/bin/tovel links Qt" >&2
  exit 1
fi
module="$(dpkg -L tovel | grep '/tovel/tovel-qt-view\.so$' || true)"
[ -f "$module" ] || { echo "check-package: the package has no tovel-qt-view.so" >&2; exit 1; }
# A start without an argument opens the window on the offscreen platform and
# waits for its user: once the module and Qt's platform plugin are mapped,
# the window is up, and the program is ended.
(cd "$work" && exec env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
  /usr/bin/tovel >"$work/window.log" 2>&1 </dev/null) &
pid=$!
opened=0
for _ in $(seq 600); do
  if grep -qF "$module" "/proc/$pid/maps" 2>/dev/null &&
     grep -q '/libqoffscreen\.so$' "/proc/$pid/maps" 2>/dev/null; then
    opened=1
    break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
if [ "$opened" -ne 1 ]; then
  cat "$work/window.log" >&2
  echo "check-package: the installed program did not open its window from $module" >&2
  exit 1
fi
# What the desktop and man find of it.
man -w tovel >/dev/null
desktop-file-validate /usr/share/applications/tovel.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.example.tovel.metainfo.xml >/dev/null

# The engine as another project uses it from the installed package: the
# example built by find_package(Tovel) and by pkg-config, each run.
cmake -S examples -B "$work/example" >"$work/example.log" 2>&1 &&
  cmake --build "$work/example" >>"$work/example.log" 2>&1 ||
  { cat "$work/example.log" >&2; echo "check-package: the example does not build against libtovel-dev" >&2; exit 1; }
examples/sort_file_test.sh "$work/example/sort_file" >/dev/null ||
  { echo "check-package: the example built against libtovel-dev does not sort" >&2; exit 1; }
# shellcheck disable=SC2046 # the flags are meant to split
g++ -std=c++20 -o "$work/sort_file-pc" examples/sort_file.cpp $(pkg-config --static --cflags --libs tovel-engine) ||
  { echo "check-package: the example does not build by pkg-config" >&2; exit 1; }
examples/sort_file_test.sh "$work/sort_file-pc" >/dev/null ||
  { echo "check-package: the example built by pkg-config does not sort" >&2; exit 1; }

"${as_root[@]}" dpkg -r tovel-mpi tovel libtovel-dev >/dev/null
if [ -e /usr/bin/tovel ] || [ -e /usr/bin/tovel-mpi ] || [ -e /usr/include/tovel/run_sort.h ]; then
  echo "check-package: files are still there after dpkg -r" >&2
  exit 1
fi
echo "check-package: $deb, $dev and $mpi built, lint-free, installed, ran (with its window and the engine's example) and removed"
