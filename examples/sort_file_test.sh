#!/usr/bin/env bash
# The example program sorts a small file of each kind and says so; a failed
# run says why and leaves no output.
set -euo pipefail
program="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/tovel-example.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "sort_file test: $*" >&2; exit 1; }

printf 'b1Xa3Yc2Z' >sales.dat
"$program" sales.dat sorted.dat 3 2,2,a,d >said.txt || fail "the fixed-length sort failed: $(cat said.txt)"
[ "$(cat sorted.dat)" = "a3Yc2Zb1X" ] || fail "fixed-length output: $(cat sorted.dat)"
grep -qx 'status: sorted' said.txt || fail "no status line: $(cat said.txt)"
grep -qx 'records: 3 in 1 groups' said.txt || fail "no record count: $(cat said.txt)"

printf 'pear\nApple\r\nfig\n' >fruit.txt
"$program" fruit.txt fruit.sorted variable 1,3,c >said.txt || fail "the text sort failed: $(cat said.txt)"
[ "$(od -An -c fruit.sorted | tr -s ' ')" = "$(printf 'Apple\r\nfig\npear\n' | od -An -c | tr -s ' ')" ] ||
    fail "text output: $(od -c fruit.sorted)"
grep -q 'Longest Variable Record Length  = 5' said.txt || fail "no message: $(cat said.txt)"

printf 'x' >one.dat
if "$program" one.dat none.dat 1 1,1 >said.txt; then fail "a one-record file sorted"; fi
grep -qx 'status: failed' said.txt || fail "no failure status: $(cat said.txt)"
grep -q 'Only ONE Record in File' said.txt || fail "no reason: $(cat said.txt)"
[ ! -e none.dat ] || fail "a failed run left an output"
echo "sort_file test: passed"
