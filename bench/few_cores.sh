# shellcheck shell=bash disable=SC2154 # the settings and helpers are bench/run's
# The works of bench/run that pin the programs to a few cores, and the tiny
# input; sourced by bench/run, which provides measure_once, stat, ratio,
# meets, target_row, need_space, log, wants, $helper, $tovel, $work, $records
# and $runs.
#
#   P10       $records P1 records whose keys are drawn from 100 distinct keys,
#             Tovel against the typed floor (`tovel_bench sortfloor`: a plain
#             parallel sample sort of the records on their key), both under
#             taskset at 1, 2 and 4 cores, interleaved
#   textcores $records P2 lines, Tovel against the text floor (the same
#             `tovel_bench sortfloor` on lines, key folded as type c), both
#             under taskset at 1, 2 and 4 cores, interleaved
#   tiny      1,000 P1 records sorted 50 times in a row, Tovel against
#             LC_ALL=C sort -s -k1.1,1.10, interleaved

few_core_counts() {
    local c cores
    cores=$(nproc)
    for c in 1 2 4; do [ "$c" -le "$cores" ] && echo "$c"; done
}

# measure_pinned WORK TOOL CORES OUTPUT -- PROGRAM ARGUMENTS...
measure_pinned() {
    local name=$1 tool=$2 c=$3 out=$4
    shift 5
    measure_once "$name" "$tool$c" "$out" --cd "$work" -- taskset -c "0-$((c - 1))" "$@"
}

run_p10() {
    need_space $((records * 100 * 4))
    log "P10: generating $records records with 100 distinct keys"
    "$helper" make fewkeys "$work/p10.dat" "$records" 10
    "$helper" spt "$work/p10.spt" "$work/p10.dat" "$work/p10-tovel.dat" 100 a
    cat "$work/p10.dat" >/dev/null
    sync
    log "P10: $(cut -d' ' -f1-3 /proc/loadavg) load; $runs runs at $(few_core_counts | tr '\n' ' ')cores"
    local r c
    for ((r = 1; r <= runs; r++)); do
        for c in $(few_core_counts); do
            measure_pinned P10 tovel "$c" "$work/p10-tovel.dat" -- "$tovel" p10_a
            measure_pinned P10 floor "$c" "$work/p10-floor.dat" -- \
                "$helper" sortfloor "$work/p10.dat" "$work/p10-floor.dat" 100
        done
    done
    if "$helper" check "$work/p10.dat" "$work/p10-tovel.dat" 100 a >/dev/null; then
        verdict[P10]="same records, key order (check)"
    else
        verdict[P10]="NOT SORTED (check)"
    fi
    rm -f "$work/p10.dat" "$work/p10-tovel.dat" "$work/p10-floor.dat" "$work/SortStat.txt"
}

run_textcores() {
    need_space $((records * 70 * 4))
    log "textcores: generating $records lines"
    "$helper" make lines "$work/tc.txt" "$records" 2
    "$helper" spt "$work/tc.spt" "$work/tc.txt" "$work/tc-tovel.txt" variable c
    cat "$work/tc.txt" >/dev/null
    sync
    log "textcores: $(cut -d' ' -f1-3 /proc/loadavg) load; $runs runs"
    local r c
    for ((r = 1; r <= runs; r++)); do
        for c in $(few_core_counts); do
            measure_pinned textcores tovel "$c" "$work/tc-tovel.txt" -- "$tovel" tc_a
            measure_pinned textcores floor "$c" "$work/tc-floor.txt" -- \
                "$helper" sortfloor "$work/tc.txt" "$work/tc-floor.txt" variable c
        done
    done
    rm -f "$work/tc.txt" "$work/tc-tovel.txt" "$work/tc-floor.txt" "$work/SortStat.txt"
}

run_tiny() {
    "$helper" make fixed "$work/tiny.dat" 1000 12
    "$helper" spt "$work/tiny.spt" "$work/tiny.dat" "$work/tiny-tovel.dat" 100 a
    log "tiny: $runs runs of 50 sorts of 1,000 records"
    local r
    for ((r = 1; r <= runs; r++)); do
        measure_once tiny tovel "$work/tiny-tovel.dat" --cd "$work" -- \
            sh -c 'for i in $(seq 50); do "$0" tiny_a || exit 1; done' "$tovel"
        measure_once tiny sort "$work/tiny-sort.dat" --cd "$work" -- \
            sh -c 'for i in $(seq 50); do LC_ALL=C sort -s -k1.1,1.10 -o tiny-sort.dat tiny.dat || exit 1; done'
    done
    if cmp -s "$work/tiny-tovel.dat" "$work/tiny-sort.dat"; then
        verdict[tiny]="identical (cmp)"
    else
        verdict[tiny]="DIFFERS from sort (cmp)"
    fi
    rm -f "$work/tiny.dat" "$work/tiny-tovel.dat" "$work/tiny-sort.dat" "$work/SortStat.txt"
}

run_few_cores() {
    if wants P10; then run_p10; fi
    if wants textcores; then run_textcores; fi
    if wants tiny; then run_tiny; fi
}

# One row per core count: Tovel and the floor, minimums beside medians.
few_cores_table() {
    local w=$1 c
    for c in $(few_core_counts); do
        echo "| $w | $c | $(stat "$w" "tovel$c" min) | $(stat "$w" "tovel$c" median) | $(stat "$w" "floor$c" min) | $(stat "$w" "floor$c" median) | $(ratio "$(stat "$w" "tovel$c" min)" "$(stat "$w" "floor$c" min)") | $(ratio "$(stat "$w" "tovel$c" median)" "$(stat "$w" "floor$c" median)") | $(stat "$w" "tovel$c" rss) / $(stat "$w" "floor$c" rss) |"
    done
}

# target_pinned WORK CORES LIMIT: Tovel's median against the floor's.
target_pinned() {
    local w=$1 c=$2 limit=$3 r
    [ -n "$(stat "$w" "tovel$c" runs)" ] || return 0
    r=$(ratio "$(stat "$w" "tovel$c" median)" "$(stat "$w" "floor$c" median)")
    target_row "$w, $c cores" "median at most ${limit}x the floor's" "$r (min $(ratio "$(stat "$w" "tovel$c" min)" "$(stat "$w" "floor$c" min)"))" "$(meets "$r" "<=" "$limit")"
}

print_few_cores_tables() {
    local w c r
    grep -qE "^(P10|textcores|tiny) " "$figures" || return 0
    echo
    echo "Few cores (taskset) and tiny inputs: Tovel against its floor, wall seconds:"
    echo
    echo "| work | cores | Tovel min | Tovel median | floor min | floor median | min ratio | median ratio | peak RSS MiB (Tovel / floor) |"
    echo "|---|---|---|---|---|---|---|---|---|"
    for w in P10 textcores; do
        grep -q "^$w " "$figures" && few_cores_table "$w"
    done
    if grep -q "^tiny " "$figures"; then
        echo "| tiny (50 sorts; floor: GNU sort) | all | $(stat tiny tovel min) | $(stat tiny tovel median) | $(stat tiny sort min) | $(stat tiny sort median) | $(ratio "$(stat tiny tovel min)" "$(stat tiny sort min)") | $(ratio "$(stat tiny tovel median)" "$(stat tiny sort median)") | $(stat tiny tovel rss) / $(stat tiny sort rss) |"
    fi
    echo
    echo "| work | target | measured | met |"
    echo "|---|---|---|---|"
    target_pinned P10 2 1.2
    target_pinned P10 4 1.2
    if grep -q "^P10 " "$figures"; then
        target_row P10 "output" "${verdict[P10]}" "$([[ ${verdict[P10]} == NOT* ]] && echo '**no**' || echo yes)"
    fi
    target_pinned textcores 1 1.5
    target_pinned textcores 2 1.3
    target_pinned textcores 4 1.3
    for c in $(few_core_counts); do
        [ -n "$(stat textcores "tovel$c" runs)" ] || continue
        r=$(ratio "$(stat textcores "tovel$c" rss)" "$(stat textcores "floor$c" rss)")
        target_row "textcores, $c cores" "peak RSS at most 1.1x the floor's" "$r" "$(meets "$r" "<=" 1.1)"
    done
    if grep -q "^tiny " "$figures"; then
        r=$(ratio "$(stat tiny tovel median)" "$(stat tiny sort median)")
        target_row tiny "50 sorts no slower than GNU sort's (medians)" "$r (min $(ratio "$(stat tiny tovel min)" "$(stat tiny sort min)"))" "$(meets "$r" "<=" 1)"
        target_row tiny "identical output" "${verdict[tiny]}" "$([[ ${verdict[tiny]} == identical* ]] && echo yes || echo '**no**')"
    fi
}
