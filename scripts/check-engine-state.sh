#!/usr/bin/env bash
# The engine keeps no mutable state outside its runs, but in engine/seams.cpp:
# no object file of the engine but seams.cpp.o may define a data or bss symbol
# (a file-scope or function-local static, a guard variable, a global). Data
# that is only read (.rodata, and .data.rel.ro, which the loader makes
# read-only after relocating it: constant tables of pointers, type
# information) is allowed, and so are the compiler's own symbols: the
# reference to the exception personality routine (DW.ref.*) and what the
# sanitizers and the fuzzer's coverage add (__odr_asan.*, __asan_*, __sancov_*,
# __ubsan_*).
#
#   scripts/check-engine-state.sh OBJECT...
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 OBJECT..." >&2; exit 2; }
status=0
checked=0
for object in "$@"; do
    case "$(basename "$object")" in
    seams.cpp.o | seams.o) continue ;;
    esac
    checked=$((checked + 1))
    # sysv format: name|value|class|type|size|line|section
    found="$(nm -C --format=sysv "$object" | awk -F'|' '
        NF >= 7 {
            class = $3; gsub(/ /, "", class)
            section = $7; gsub(/^[ \t]+|[ \t]+$/, "", section)
            if (class !~ /^[bBdDuvV]$/) next
            if (section ~ /^\.rodata/ || section ~ /^\.data\.rel\.ro/) next
            name = $1; sub(/[ \t]+$/, "", name)
            if (name ~ /^(DW\.ref\.|__odr_asan|__asan_|__sancov_|__ubsan_)/) next
            print "  " name " (" class ", " section ")"
        }')"
    if [ -n "$found" ]; then
        echo "$object: mutable state outside a run:"
        echo "$found"
        status=1
    fi
done
if [ "$checked" -eq 0 ]; then
    echo "check-engine-state: no object file to check" >&2
    exit 2
fi
[ "$status" -eq 0 ] && echo "check-engine-state: $checked object files, no mutable state outside engine/seams.cpp"
exit "$status"
