# shellcheck shell=bash disable=SC2154 # the settings and helpers are bench/run's
# P5 to P7: Tovel and GNU sort on files larger than the memory they are
# given, each program in the same memory cap (a control group made by
# bench/memcap for every run), their temporary files in the same directory.
# Sourced by bench/run, whose settings and helpers it uses ($work, $helper,
# $tovel, $runs, $records, log, need_space, stat-like tables).
#
#   P5  P1's file (N records of 100 bytes) in a 512 MiB cap,
#       against LC_ALL=C sort -s -S 256M -T DIR -k1.1,1.10;
#       Tovel's report must be the one of its run without a cap
#   P6  --p6-records records (default 100,000,000: 10 GB) in a 4 GiB cap,
#       against sort -s -S 2G
#   P7  --p7-lines lines of 20 to 120 bytes (default 50,000,000) in a 2 GiB
#       cap, against sort -s -f -S 1G
#
# Each work also copies its input with dd bs=1M conv=fdatasync in the same
# cap: the floor of one pass (a sort that spills makes two). P6 also runs
# Tovel on 4 cores (taskset) beside all of them, interleaved, for the
# speed-up that the cores give past the budget.
#
# Every run's figures go to $work/past-figures, one line a run:
#   work tool wall user sys rss_kib exit peak_bytes oom_kills

memcap="$root/bench/memcap"
past_figures="$work/past-figures"
: >"$past_figures"
temporary="$work/tmp"
mkdir -p "$temporary"
declare -A past_verdict past_report past_cap
past_cleanup() {
    if [ "$keep" = 0 ]; then
        rm -rf "$temporary" "$past_figures" "$work/cap.txt"
    fi
}
trap 'past_cleanup; finish' EXIT

# The report without what changes from run to run: the date and the times.
masked_report() {
    sed -e 's/Date - [0-9/]*   Time - [0-9:]*/Date - D   Time - T/' \
        -e 's/\(Time:\) *[0-9,]* Clicks/\1 N Clicks/' "$1"
}

# measure_capped WORK TOOL OUTPUT CAP [--cd DIR] -- PROGRAM ARGUMENTS...
measure_capped() {
    local name=$1 tool=$2 out=$3 cap=$4
    shift 4
    rm -f "$out" "$work/cap.txt"
    local line capped status=0
    line=$("$memcap" --report "$work/cap.txt" "$cap" -- "$helper" time --log "$work/$name-$tool.log" "$@") || status=$?
    capped=$(awk '{ print $4, $6 }' "$work/cap.txt" 2>/dev/null || echo "0 0")
    if [ "$status" != 0 ] || [ -z "$line" ]; then
        line="0 0 0 0 ${status:-1}"
    fi
    echo "$name $tool $line $capped" >>"$past_figures"
    # shellcheck disable=SC2086 # the figures are split into fields on purpose
    set -- $line
    if [ "$5" != 0 ]; then
        log "$name: $tool exited with $5 in a cap of $cap; its messages:"
        tail -20 "$work/$name-$tool.log" >&2
    fi
    sync
}

# past_work NAME FILE LENGTH|variable TYPE CAP SORT_OPTIONS
past_work() {
    local name=$1 input=$2 length=$3 type=$4 cap=$5 sortopts=$6
    local base="${name,,}"
    local tov="$work/${base}-tovel.dat" srt="$work/${base}-sort.dat" copy="$work/${base}-copy.dat"
    past_cap[$name]=$cap
    "$helper" spt "$work/$base.spt" "$input" "$tov" "$length" "$type"
    cat "$input" >/dev/null # the same warm page cache for every program
    rm -f "$work/SortStat.txt"
    if [ "$name" = P5 ]; then
        # The report of a run without a cap, which the capped runs must give too.
        log "$name: a run without a cap for the reference report"
        (cd "$work" && "$tovel" "${base}_a") || log "$name: the run without a cap failed"
        masked_report "$work/SortStat.txt" >"$work/$base-reference.txt" 2>/dev/null || true
        rm -f "$tov" "$work/SortStat.txt"
    fi
    log "$name: $(cut -d' ' -f1-3 /proc/loadavg) load; $runs runs in a cap of $cap"
    past_report[$name]="same as without a cap"
    for ((r = 1; r <= runs; r++)); do
        measure_capped "$name" tovel "$tov" "$cap" --cd "$work" -- env TMPDIR="$temporary" "$tovel" "${base}_a"
        if [ "$name" = P5 ] && ! cmp -s <(masked_report "$work/SortStat.txt" 2>/dev/null) "$work/$base-reference.txt"; then
            past_report[$name]="DIFFERS from the run without a cap"
        fi
        cp "$work/SortStat.txt" "$work/$base-SortStat.txt" 2>/dev/null || true
        # shellcheck disable=SC2086
        measure_capped "$name" sort "$srt" "$cap" -- env LC_ALL=C sort $sortopts -T "$temporary" -o "$srt" "$input"
        # The floor: one copy of the input, on disk, in the same cap.
        measure_capped "$name" dd "$copy" "$cap" -- dd if="$input" of="$copy" bs=1M conv=fdatasync
        rm -f "$copy"
        if [ "$name" = P6 ] && [ "$(nproc)" -gt 4 ]; then
            measure_capped "$name" tovel-4 "$tov" "$cap" --cd "$work" -- \
                env TMPDIR="$temporary" taskset -c 0-3 "$tovel" "${base}_a"
        fi
    done
    if cmp -s "$tov" "$srt"; then
        past_verdict[$name]="identical (cmp)"
    else
        past_verdict[$name]="DIFFERS from sort (cmp)"
    fi
    awk -v name="$name" '
        /Prep Time:/ { p = $3 } /Sort Time:/ { s = $3 } /Merge Time:/ { m = $3 }
        /Write File Time:/ { w = $4 } /Total Run Time:/ { t = $4 }
        END { gsub(",", "", p); gsub(",", "", s); gsub(",", "", m); gsub(",", "", w); gsub(",", "", t)
              print name, p, s, m, w, t }' "$work/$base-SortStat.txt" >>"$phases" 2>/dev/null || true
    rm -f "$tov" "$srt" "$work/SortStat.txt" "$temporary"/* 2>/dev/null || true
}

run_past_memory() {
    if wants P5; then
        need_space $((records * 100 * 4))
        log "P5: generating $records records"
        "$helper" make fixed "$work/p5.dat" "$records" 1
        past_work P5 "$work/p5.dat" 100 a 512M "-s -S 256M -k1.1,1.10"
        rm -f "$work/p5.dat"
    fi
    if wants P6; then
        need_space $((p6records * 100 * 4))
        log "P6: generating $p6records records"
        "$helper" make fixed "$work/p6.dat" "$p6records" 6
        past_work P6 "$work/p6.dat" 100 a 4G "-s -S 2G -k1.1,1.10"
        rm -f "$work/p6.dat"
    fi
    if wants P7; then
        need_space $((p7lines * 70 * 4))
        log "P7: generating $p7lines lines"
        "$helper" make lines "$work/p7.txt" "$p7lines" 7
        past_work P7 "$work/p7.txt" variable c 2G "-s -f -S 1G -k1.1,1.10"
        rm -f "$work/p7.txt"
    fi
}

# past_stat WORK TOOL FIELD: min|median wall, median cpu, max rss or group peak (MiB), runs, kills
past_stat() {
    awk -v w="$1" -v t="$2" -v f="$3" '
        $1 == w && $2 == t { n++; wall[n] = $3; cpu[n] = $4 + $5; if ($6 > rss) rss = $6
                             if ($8 > peak) peak = $8; kills += $9; if ($7 != 0) failed++ }
        function median(a, n,   i, j, x) {
            for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        END {
            if (n == 0) { print ""; exit }
            if (f == "min") { m = wall[1]; for (i = 2; i <= n; i++) if (wall[i] < m) m = wall[i]; printf "%.3f", m }
            else if (f == "median") printf "%.3f", median(wall, n)
            else if (f == "cpu") printf "%.3f", median(cpu, n)
            else if (f == "rss") printf "%.0f", rss / 1024
            else if (f == "peak") printf "%.0f", peak / 1048576
            else if (f == "runs") printf "%d", n
            else if (f == "kills") printf "%d", kills
            else if (f == "failed") printf "%d", failed
        }' "$past_figures"
}

print_past_memory_tables() {
    [ -s "$past_figures" ] || return 0
    local w t count
    echo
    echo "## Past the memory budget: Tovel against GNU sort, each in the same memory cap"
    echo
    echo "- Each run in its own memory control group (bench/memcap); temporary files of both"
    echo "  programs in $temporary. Group peak: the group's own peak usage, page cache included."
    echo
    echo "| work | cap | program | runs | wall min | wall median | CPU median | peak RSS MiB | group peak MiB | OOM kills | output |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|"
    for w in P5 P6 P7; do
        grep -q "^$w " "$past_figures" || continue
        case "$w" in P5) count="$records records" ;; P6) count="$p6records records" ;; *) count="$p7lines lines" ;; esac
        for t in tovel tovel-4 sort dd; do
            [ -n "$(past_stat "$w" "$t" runs)" ] || continue
            out=""
            [ "$t" = tovel ] && out="${past_verdict[$w]:-}"
            echo "| $w ($count) | ${past_cap[$w]} | $t | $(past_stat "$w" "$t" runs) | $(past_stat "$w" "$t" min) | $(past_stat "$w" "$t" median) | $(past_stat "$w" "$t" cpu) | $(past_stat "$w" "$t" rss) | $(past_stat "$w" "$t" peak) | $(past_stat "$w" "$t" kills) | $out |"
        done
    done
    echo
    echo "Targets past the memory budget (ratios of the minimum wall clock):"
    echo
    echo "| work | target | measured | met |"
    echo "|---|---|---|---|"
    for w in P5 P6 P7; do
        grep -q "^$w " "$past_figures" || continue
        local r
        r=$(ratio "$(past_stat "$w" sort min)" "$(past_stat "$w" tovel min)")
        local want=2
        [ "$w" = P5 ] && want=4
        echo "| $w | at least ${want}x faster than sort in the same cap | sort / Tovel = $r (median $(ratio "$(past_stat "$w" sort median)" "$(past_stat "$w" tovel median)")) | $(meets "$r" ">=" "$want") |"
        r=$(ratio "$(past_stat "$w" tovel min)" "$(past_stat "$w" dd min)")
        if [ "$w" = P5 ]; then
            echo "| $w | at most 3x the dd copy in the same cap | Tovel / dd = $r (median $(ratio "$(past_stat "$w" tovel median)" "$(past_stat "$w" dd median)")) | $(meets "$r" "<=" 3) |"
        else
            echo "| $w | (for scale) Tovel / the dd copy in the same cap | $r (median $(ratio "$(past_stat "$w" tovel median)" "$(past_stat "$w" dd median)")) | - |"
        fi
        if [ -n "$(past_stat "$w" tovel-4 runs)" ]; then
            r=$(ratio "$(past_stat "$w" tovel-4 min)" "$(past_stat "$w" tovel min)")
            echo "| $w | all $(nproc) cores at least 1.8x faster than 4 | t4 / t$(nproc) = $r (median $(ratio "$(past_stat "$w" tovel-4 median)" "$(past_stat "$w" tovel median)")) | $(meets "$r" ">=" 1.8) |"
        fi
        echo "| $w | identical output | ${past_verdict[$w]} | $([[ ${past_verdict[$w]} == identical* ]] && echo yes || echo '**no**') |"
        if [ "$w" = P5 ]; then
            echo "| $w | the report of the run without a cap | ${past_report[$w]} | $([[ ${past_report[$w]} == same* ]] && echo yes || echo '**no**') |"
        fi
        local failed kills
        failed=$(past_stat "$w" tovel failed)
        kills=$(past_stat "$w" tovel kills)
        echo "| $w | within the cap: never killed | $kills OOM kills, $failed failed runs | $([ "$kills$failed" = 00 ] && echo yes || echo '**no**') |"
    done
    if awk '$7 != 0 { bad = 1 } END { exit !bad }' "$past_figures"; then
        echo
        echo "Some runs past the memory budget failed (non-zero exit); see the messages above."
        # shellcheck disable=SC2034 # bench/run reads it
        past_failed=1
    fi
}
