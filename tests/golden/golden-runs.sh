#!/usr/bin/env bash
# The golden runs: a fixed set of sort jobs, fixed-length and text, passing
# and failing, run through the batch run (a saved entry) and the shell
# (--sort), whose outputs, reports, standard output, standard error and exit
# codes are compared with the ones stored in tests/golden/expected. The
# report's date, time and clock lines are masked; everything else must match
# to the byte, so any change of what a user sees shows up here.
#
#   tests/golden/golden-runs.sh TOVEL [--record]
#
# --record stores the runs as the new expected results (after a deliberate
# change of behaviour, and only then).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 TOVEL [--record]" >&2; exit 2; }
tovel="$(realpath "$1")"
mode="${2:-check}"
expected="$here/expected"
work="$(mktemp -d "${TMPDIR:-/tmp}/tovel-golden.XXXXXX")"
trap 'rm -rf "$work"' EXIT
actual="$work/actual"
mkdir -p "$actual"

export LC_ALL=C TZ=UTC
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM TOVEL_PROGRESS_DELAY

# ---- Helpers ---------------------------------------------------------------

name=""
dir=""
# begin NAME: a fresh directory, the start directory of the case's runs.
begin() {
    name="$1"
    dir="$work/run/$name"
    mkdir -p "$dir" "$actual/$name"
    cd "$dir"
    export HOME="$dir"
}

# run STEP ARGS...: run tovel in the case's directory, keep what it said.
run() {
    local step="$1"
    shift
    local rc=0
    "$tovel" "$@" >"$work/stdout" 2>"$work/stderr" </dev/null || rc=$?
    echo "$rc" >"$actual/$name/$step.exit"
    # The case's directory is a fresh one each time: messages that name it
    # say CASEDIR instead.
    sed "s|$dir|CASEDIR|g" "$work/stdout" >"$actual/$name/$step.stdout"
    sed "s|$dir|CASEDIR|g" "$work/stderr" >"$actual/$name/$step.stderr"
}

# finish: keep every file the case's directory holds now (inputs included, so
# that an input that changed shows), with the report's clock lines masked.
# Permissions are not kept; a run's files are compared by their bytes.
finish() {
    cd "$dir"
    find . -type f | LC_ALL=C sort | while read -r f; do
        local to="$actual/$name/files/${f#./}"
        mkdir -p "$(dirname "$to")"
        case "$f" in
        */SortStat.txt)
            sed -E -e 's/Date - [0-9]{2}\/[0-9]{2}\/[0-9]{4}   Time - [0-9]{2}:[0-9]{2}/Date - MM\/DD\/YYYY   Time - HH:MM/' \
                -e 's/(Prep Time|Sort Time|Merge Time|Write File Time|Total Run Time): *[0-9,N]+ Clicks/\1: N Clicks/' \
                "$f" >"$to"
            ;;
        *)
            # A large file is kept as its checksum: still byte for byte.
            if [ "$(stat -c %s "$f")" -gt 16384 ]; then
                echo "$(sha256sum <"$f" | cut -d' ' -f1) $(stat -c %s "$f") bytes" >"$to.sha256"
            else
                cp "$f" "$to"
            fi
            ;;
        esac
    done
    cd "$work"
}

# settings KIND: a Tovel.ini whose delimiter kind is KIND.
settings() {
    perl -e 'print pack("a4 a254 a4 l<10", "tvp", "", "Srt", 0, 0, 0, 0, 0, 0, 0, 0, $ARGV[0], 0)' "$1" >Tovel.ini
}

# spt FILE INPUT OUTPUT RECORDLENGTH KEY... : a parameter file of one entry
# (identifier FILE_a without ".spt") with the report on; a KEY is
# POS,LEN,TYPE,SEQ. Any value may be one the validation would refuse.
spt() {
    perl -e '
        my ($file, $in, $out, $length, @keys) = @ARGV;
        my $record = pack("a4 a255 a255 l< l< l<", "tvp", $in, $out, $length, scalar(@keys), 1);
        for my $k (0 .. 5) {
            my ($p, $l, $t, $s) = $k < @keys ? split(/,/, $keys[$k]) : (0, 0, " ", " ");
            $record .= pack("l< l< a1 a1", $p, $l, $t, $s);
        }
        $record .= pack("a30", "Key " . ($_ + 1) . ":") for 0 .. 5;
        open(my $f, ">", $file) or die;
        binmode $f;
        print $f pack("l<", 1) . $record;
    ' "$@"
}

# Records of LENGTH bytes: COUNT of them, key text of 10 characters from a
# fixed pseudo-random sequence, then filler.
fixed_records() {
    perl -e '
        my ($count, $length, $seed) = @ARGV;
        my $x = $seed;
        for my $i (0 .. $count - 1) {
            $x = ($x * 1103515245 + 12345) % 2147483648;
            my $key = sprintf("%c%c%09d", 65 + ($x >> 8) % 26, 97 + ($x >> 13) % 26, $x % 1000000000);
            my $record = substr($key . ("." x $length), 0, $length - 1) . "\n";
            print substr($record, 0, $length);
        }
    ' "$@"
}

# Records of 32 bytes with one field of each binary type: text 6, signed 4,
# unsigned 2, float 4, double 8, text 8.
binary_records() {
    perl -e '
        my $x = 7;
        for my $i (0 .. 59) {
            $x = ($x * 1103515245 + 12345) % 2147483648;
            my $int = ($x % 20001) - 10000;
            my $float = (($x >> 4) % 2001 - 1000) / 8.0;
            $float = 0.0 if $i == 5;
            $float = -0.0 if $i == 6;
            print pack("a6 l< S< f< d< a8", sprintf("%s%04d", $i % 3 ? "ab" : "AB", $x % 97),
                       $int, $x % 65536, $float, -$float * 3, sprintf("r%07d", $i));
        }
    '
}

# Text lines of 1 to 60 characters ending in END (a perl string), COUNT lines.
text_lines() {
    perl -e '
        my ($count, $end, $seed) = @ARGV;
        $end = eval "\"$end\"";
        my $x = $seed;
        for my $i (0 .. $count - 1) {
            $x = ($x * 1103515245 + 12345) % 2147483648;
            my $n = 1 + $x % 60;
            my $line = "";
            $line .= chr(($i % 5 ? 97 : 65) + ($x >> ($_ % 20)) % 26) for 1 .. $n;
            print $line . $end;
        }
    ' "$@"
}

# ---- Fixed-length records -------------------------------------------------

begin fixed-basic
fixed_records 3000 100 1 >in.dat
spt job.spt in.dat out.dat 100 1,10,c,a
run batch job_a
run sort-statistics --sort --input in.dat --output sorted.dat --record-length 100 --key 1,10 --statistics
run sort-descending --sort --input in.dat --output down.dat --record-length 100 --key 3,9,a,d --key 1,2,c,a
finish

begin fixed-key-types
binary_records >in.dat
n=0
for key in 1,6,c,a 1,6,c,d 1,6,a,a 7,4,i,a 7,4,i,d 11,2,u,a 11,2,u,d 13,4,f,a 13,4,f,d 17,8,f,a 17,8,f,d; do
    n=$((n + 1))
    run "sort-$key" --sort --input in.dat --output "out-$n.dat" --record-length 32 --key "$key" --key 25,8,a,a
done
run sort-six-keys --sort --input in.dat --output six.dat --record-length 32 --key 1,2,c,a --key 13,4,f,d \
    --key 7,4,i,a --key 11,2,u,d --key 17,8,f,a --key 25,8,a,d --statistics \
    --title 1=Prefix --title 2=Float --title 6=Number
finish

begin fixed-many-groups
fixed_records 12000 20 3 >in.dat
spt job.spt in.dat out.dat 20 1,2,c,a 3,4,a,d
run batch job_a
finish

begin fixed-one-record
fixed_records 1 50 1 >in.dat
spt job.spt in.dat out.dat 50 1,10,c,a
run batch job_a
run sort --sort --input in.dat --output sorted.dat --record-length 50 --key 1,10 --statistics
# --save validates as the dialog does, and keeps its refusal.
run save --save --input in.dat --output saved.dat --record-length 50 --key 1,10
finish

begin fixed-empty-input
: >in.dat
spt job.spt in.dat out.dat 50 1,10,c,a
run batch job_a
run sort --sort --input in.dat --output sorted.dat --record-length 50 --key 1,10
run save --save --input in.dat --output saved.dat --record-length 50 --key 1,10
finish

begin fixed-size-not-divisible
fixed_records 10 50 1 >in.dat
printf 'tail' >>in.dat
spt job.spt in.dat out.dat 50 1,10,c,a
run batch job_a
run sort --sort --input in.dat --output sorted.dat --record-length 50 --key 1,10 --statistics
finish

begin fixed-key-past-record
fixed_records 10 50 1 >in.dat
spt job.spt in.dat out.dat 50 45,10,c,a
spt long.spt in.dat out.dat 50 1,30,c,a 21,25,a,a
run batch job_a
run batch-keys-too-long long_a
run sort --sort --input in.dat --output sorted.dat --record-length 50 --key 45,10
finish

begin fixed-bad-key-definitions
fixed_records 10 50 1 >in.dat
spt type.spt in.dat out.dat 50 1,10,x,a
spt seq.spt in.dat out.dat 50 1,10,c,z
spt float.spt in.dat out.dat 50 1,5,f,a
spt zero.spt in.dat out.dat 50 0,5,c,a 1,0,c,a
spt count.spt in.dat out.dat 50
run batch-type type_a
run batch-sequence seq_a
run batch-float float_a
run batch-zero zero_a
run batch-count count_a
finish

begin fixed-missing-input
spt job.spt missing.dat out.dat 50 1,10,c,a
mkdir adir
spt dir.spt adir out.dat 50 1,10,c,a
run batch job_a
run batch-directory dir_a
run sort --sort --input missing.dat --output sorted.dat --record-length 50 --key 1,10
finish

begin fixed-output-refused
fixed_records 10 50 1 >in.dat
mkdir outdir
settings 2
spt same.spt in.dat in.dat 50 1,10,c,a
spt dir.spt in.dat outdir 50 1,10,c,a
spt param.spt in.dat same.spt 50 1,10,c,a
spt ini.spt in.dat Tovel.ini 50 1,10,c,a
spt report.spt in.dat SortStat.txt 50 1,10,c,a
spt nodir.spt in.dat no/such/out.dat 50 1,10,c,a
run batch-same same_a
run batch-directory dir_a
run batch-parameter-file param_a
run batch-settings ini_a
run batch-report report_a
run batch-no-directory nodir_a
run sort-same --sort --input in.dat --output in.dat --record-length 50 --key 1,10
run sort-directory --sort --input in.dat --output outdir --record-length 50 --key 1,10
finish

begin fixed-output-replaced
fixed_records 40 25 9 >in.dat
printf 'an earlier output\n' >out.dat
spt job.spt in.dat out.dat 25 2,5,c,d
run batch job_a
finish

begin fixed-report-not-writable
fixed_records 40 25 9 >in.dat
mkdir SortStat.txt
spt job.spt in.dat out.dat 25 1,10,c,a
run batch job_a
run sort --sort --input in.dat --output sorted.dat --record-length 25 --key 1,10 --statistics
fixed_records 9 25 9 >odd.dat
printf 'x' >>odd.dat
run sort-failing --sort --input odd.dat --output sorted2.dat --record-length 25 --key 1,10 --statistics
finish

begin fixed-report-elsewhere
mkdir data
fixed_records 40 25 9 >data/in.dat
spt job.spt data/in.dat data/out.dat 25 1,10,c,a
run batch job_a
run sort --sort --input data/in.dat --output data/sorted.dat --record-length 25 --key 1,10 --statistics
finish

begin fixed-output-default-name
fixed_records 40 25 9 >in.dat
run sort --sort --input in.dat --record-length 25 --key 1,10
finish

# ---- Text lines -------------------------------------------------------------

begin text-kind0-crlf
settings 0
text_lines 2000 '\r\n' 5 >in.txt
spt job.spt in.txt out.txt -1 1,8,c,a
run batch job_a
run sort --sort --input in.txt --output sorted.txt --record-length variable --key 2,5,a,d --statistics
finish

begin text-kind1-cr
settings 1
text_lines 300 '\r' 6 >in.txt
printf 'with\nlf inside\r\r\nlast without end' >>in.txt
spt job.spt in.txt out.txt -1 1,4,c,a
run batch job_a
run sort --sort --input in.txt --output sorted.txt --record-length variable --key 1,4 --statistics
finish

begin text-kind2-lf
settings 2
text_lines 3000 '\n' 7 >in.txt
printf '\n\r\nshort\r\ncr\rinside\nlast' >>in.txt
spt job.spt in.txt out.txt -1 1,3,c,d 4,2,a,a
run batch job_a
run sort --sort --input in.txt --output sorted.txt --record-length variable --key 1,3,c,d --key 4,2 --statistics
finish

begin text-default-kind
text_lines 50 '\n' 8 >in.txt
run sort --sort --input in.txt --output sorted.txt --record-length variable --key 1,2 --statistics
finish

begin text-binary-key-types
settings 2
text_lines 200 '\n' 9 >in.txt
# The shell takes only c and a for text lines; a saved entry may carry any.
n=0
for key in 1,4,i,a 1,4,u,d 1,4,f,a 2,8,f,d 1,5,a,d; do
    n=$((n + 1))
    spt "k$n.spt" in.txt "out-$n.txt" -1 "$key"
    run "batch-$key" "k${n}_a"
done
finish

begin text-bad-delimiter
settings 0
printf 'bbb\r\naaa\nccc\r\n' >lf.txt
printf 'bbb\r\naaa\rccc\r\n' >cr.txt
spt lf.spt lf.txt out.txt -1 1,3,c,a
spt cr.spt cr.txt out.txt -1 1,3,c,a
run batch-lf lf_a
run batch-cr cr_a
run sort --sort --input lf.txt --output sorted.txt --record-length variable --key 1,3 --statistics
finish

begin text-line-too-long
settings 2
{ printf 'short\n'; head -c 513 /dev/zero | tr '\0' 'x'; printf '\nend\n'; } >long.txt
{ printf 'short\n'; head -c 512 /dev/zero | tr '\0' 'y'; printf '\nend\n'; } >edge.txt
spt long.spt long.txt out.txt -1 1,3,c,a
spt edge.spt edge.txt edge-out.txt -1 1,3,c,a
run batch-513 long_a
run batch-512 edge_a
run sort --sort --input long.txt --output sorted.txt --record-length variable --key 1,3
finish

begin text-key-past-longest
settings 2
printf 'abc\nde\nfghij\n' >in.txt
spt job.spt in.txt out.txt -1 7,3,c,a
spt both.spt in.txt out.txt -1 5,10,c,a 9,1,c,a
run batch job_a
run batch-both both_a
run sort --sort --input in.txt --output sorted.txt --record-length variable --key 6,2 --statistics
finish

begin text-one-line
settings 2
printf 'only line\n' >in.txt
printf '\n\n\n' >empty-lines.txt
spt job.spt in.txt out.txt -1 1,3,c,a
spt empty.spt empty-lines.txt out.txt -1 1,3,c,a
run batch job_a
run batch-empty-lines empty_a
run sort --sort --input in.txt --output sorted.txt --record-length variable --key 1,3
finish

begin text-report-not-writable
settings 2
text_lines 20 '\n' 10 >in.txt
mkdir SortStat.txt
spt job.spt in.txt out.txt -1 1,3,c,a
run batch job_a
run sort --sort --input in.txt --output sorted.txt --record-length variable --key 1,3 --statistics
finish

begin text-output-refused
settings 2
text_lines 20 '\n' 10 >in.txt
spt same.spt in.txt ./in.txt -1 1,3,c,a
spt spt.spt in.txt other.spt -1 1,3,c,a
printf 'keep me\n' >other.spt
run batch-same same_a
run batch-spt spt_a
finish

# ---- Shell refusals that come before the engine ------------------------------

begin shell-invalid
fixed_records 10 50 1 >in.dat
run bad-length --sort --input in.dat --output o.dat --record-length 4300 --key 1,10
run bad-key --sort --input in.dat --output o.dat --record-length 50 --key 1,10,q
run no-key --sort --input in.dat --output o.dat --record-length 50
run unknown-entry no_such_a
finish

# ---- Compare ----------------------------------------------------------------

if [ "$mode" = "--record" ]; then
    rm -rf "$expected"
    cp -a "$actual" "$expected"
    echo "golden runs recorded in $expected"
    exit 0
fi
if ! diff -r "$expected" "$actual" >"$work/diff.txt"; then
    echo "golden runs differ from $expected:" >&2
    head -c 20000 "$work/diff.txt" >&2
    exit 1
fi
echo "golden runs: $(find "$expected" -name '*.exit' | wc -l) runs as recorded"
