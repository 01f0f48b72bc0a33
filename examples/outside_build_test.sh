#!/usr/bin/env bash
# The engine as another project uses it: Tovel's build is installed into a
# fresh prefix, and examples/ is built there as a project of its own, once by
# find_package(Tovel) and once by pkg-config, with the static library alone
# (what the Debian package libtovel-dev holds) and with the shared one
# beside it; each program then sorts as the in-tree one does
# (sort_file_test.sh), and links the library it was meant to.
#
#   outside_build_test.sh CMAKE TOVEL-BUILD-DIR EXAMPLES-DIR CXX
set -euo pipefail
cmake="$1" build="$2" examples="$3" cxx="$4"
work="$(mktemp -d "${TMPDIR:-/tmp}/tovel-outside.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "outside build: $*" >&2; exit 1; }

# prefix, then the components to install into it.
install_into() {
    local prefix="$1"; shift
    for component in "$@"; do
        "$cmake" --install "$build" --prefix "$prefix" --component "$component" >/dev/null
    done
}
# The program's links to libtovel-engine, by ldd: "" for none.
engine_links() { ldd "$1" | awk '$1 ~ /^libtovel-engine/ { print $1 }'; }

for kind in static shared; do
    prefix="$work/$kind"
    if [ "$kind" = static ]; then install_into "$prefix" dev; else install_into "$prefix" dev engine; fi
    [ -f "$prefix/include/tovel/run_sort.h" ] || fail "no include/tovel/run_sort.h in $prefix"
    if grep -rn '#include "[^"]*/' "$prefix/include/tovel"; then
        fail "an installed header includes by a path of Tovel's tree"
    fi

    # find_package(Tovel): Tovel::engine is the shared library where it is there.
    "$cmake" -S "$examples" -B "$work/cmake-$kind" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_CXX_COMPILER="$cxx" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "configure ($kind)"; }
    "$cmake" --build "$work/cmake-$kind" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "build ($kind)"; }
    program="$work/cmake-$kind/sort_file"
    "$(dirname "$0")/sort_file_test.sh" "$program" || fail "the find_package program ($kind)"
    links="$(engine_links "$program")"
    if [ "$kind" = static ]; then
        [ -z "$links" ] || fail "the static build links $links"
    else
        [ "$links" = "libtovel-engine.so.1" ] || fail "the shared build links '$links', not libtovel-engine.so.1"
        ldd "$program" | grep -q "$prefix/lib[^ ]*/libtovel-engine.so.1" || fail "not the installed library: $(ldd "$program")"
    fi

    # pkg-config, as a Makefile would.
    pc="$(find "$prefix" -name tovel-engine.pc)"
    [ -n "$pc" ] || fail "no tovel-engine.pc in $prefix"
    static_flag=()
    [ "$kind" = static ] && static_flag=(--static)
    flags="$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config "${static_flag[@]}" --cflags --libs tovel-engine)"
    # shellcheck disable=SC2086 # the flags are meant to split
    "$cxx" -std=c++20 -Wall -Wextra -Werror -o "$work/pc-$kind" "$examples/sort_file.cpp" $flags ||
        fail "pkg-config build ($kind): $flags"
    libdir="$(dirname "$(dirname "$pc")")"
    LD_LIBRARY_PATH="$libdir" "$(dirname "$0")/sort_file_test.sh" "$work/pc-$kind" ||
        fail "the pkg-config program ($kind)"
done

# The shared library exports the engine's API and nothing of its insides.
library="$(find "$work/shared" -name 'libtovel-engine.so.1' | head -1)"
exported="$(nm -D --defined-only "$library" | awk '{print $3}' | sed 's/@.*//' | grep -v '^TOVEL_ENGINE_1$' | sort)"
expected="$(printf '%s\n' _Z14RunSortLiteralRK11SortRequest _Z7RunSortRK11SortRequest | sort)"
[ "$exported" = "$expected" ] || fail "libtovel-engine.so.1 exports: $exported"
soname="$(readelf -d "$library" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')"
[ "$soname" = libtovel-engine.so.1 ] || fail "SONAME '$soname'"
echo "outside build: passed"
