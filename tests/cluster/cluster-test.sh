#!/usr/bin/env bash
# tovel-mpi across real hosts: four hosts made as network namespaces on a
# bridge, each with an sshd of this test's own (its config, host key and
# user key in a temporary directory), and mpirun starting the ranks over ssh
# by a host file, as a cluster operator runs it. The hosts share this
# machine's file system, which stands for the cluster's shared one.
#
#   tests/cluster/cluster-test.sh [--build DIR] [SCENARIO ...]
#
# Scenarios (default: match):
#   match   the output and report (times aside) are tovel's, for records
#           of fixed length and for text lines;
#   cut     one host's link goes down mid-run: the job ends within 60 s with
#           mpirun's status for a lost daemon (205, see the README) and one
#           message of tovel-mpi's naming the rank and the host, the earlier
#           output is kept and nothing is left beside it;
#   cgroup  each host in a memory cgroup smaller than its share of the
#           input: every host sorts its share in runs on its own disk, and
#           the job succeeds and writes tovel's output.
#
# The namespaces have addresses in 10.231.0.0/24 only; the bridge and the
# launcher live in a namespace of their own, so nothing is added to the
# machine's own network and no packet can leave the namespaces. Every
# namespace, cgroup, sshd and process the test made is removed on exit, on
# failure and on a signal. Needs root; where namespaces cannot be made it
# skips with one line. Packages: TOVEL_NEED_CLUSTER=1 scripts/ensure-packages.sh.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build"
scenarios=()
while [ $# -gt 0 ]; do
  case "$1" in
  --build) build="$(cd "$2" && pwd)"; shift 2 ;;
  match|cut|cgroup) scenarios+=("$1"); shift ;;
  -h|--help) sed -n '2,25p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "cluster-test: unknown scenario or option '$1' (match, cut, cgroup; --build DIR)" >&2; exit 2 ;;
  esac
done
[ ${#scenarios[@]} -gt 0 ] || scenarios=(match)

say() { echo "cluster-test: $*" >&2; }
skip() { echo "cluster-test: skipped: $*"; exit 0; }
fail() { say "FAIL: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "making network namespaces needs root"
if ! command -v ip >/dev/null 2>&1 || ! ip netns list >/dev/null 2>&1; then
  skip "no 'ip netns' here (iproute2)"
fi
tovel="$build/tovel"
tovel_mpi="$build/tovel-mpi"
if [ ! -x "$tovel" ] || [ ! -x "$tovel_mpi" ]; then
  fail "no $tovel and $tovel_mpi: build first (cmake --build $build)"
fi
TOVEL_NEED_GUI=0 TOVEL_NEED_CLUSTER=1 "$root/scripts/ensure-packages.sh"

hosts=4
if grep -qw memory /sys/fs/cgroup/cgroup.subtree_control 2>/dev/null; then
  cgroup_mount="mount -t cgroup2 none /sys/fs/cgroup"
else
  cgroup_mount="mount -t tmpfs none /sys/fs/cgroup && mkdir -p /sys/fs/cgroup/memory && mount -t cgroup -o memory none /sys/fs/cgroup/memory"
fi
tag="tovelc$$"           # every name this run makes begins with it
subnet=10.231.0
hub="$tag-hub"           # the bridge and the launcher's address
work="$(mktemp -d "${TMPDIR:-/tmp}/tovel-cluster.XXXXXX")"
chmod 755 "$work"
made_netns=()
made_cgroups=()
made_run_sshd=0

host_ns() { echo "$tag-h$1"; }
host_ip() { echo "$subnet.$((10 + $1))"; }

# ---- Removal of everything made, whatever ends the run --------------------------
# Processes first (every process in our namespaces, and only those: the
# sshds, the orteds they started and the ranks), then the namespaces with
# their links, then the cgroups, then the files.
kill_in_namespaces() {
  local signal=$1 ns pids
  for ns in "${made_netns[@]}"; do
    pids="$(ip netns pids "$ns" 2>/dev/null || true)"
    # shellcheck disable=SC2086 # one word a process
    [ -z "$pids" ] || kill "-$signal" $pids 2>/dev/null || true
  done
}
processes_left() {
  local ns
  for ns in "${made_netns[@]}"; do
    [ -z "$(ip netns pids "$ns" 2>/dev/null || true)" ] || return 0
  done
  return 1
}
cleanup() {
  local status=$? i cg
  trap - EXIT
  trap "" INT TERM HUP # the removal runs to its end
  kill_in_namespaces TERM
  for i in $(seq 50); do processes_left || break; sleep 0.1; done
  kill_in_namespaces KILL
  for i in $(seq 50); do processes_left || break; sleep 0.1; done
  wait 2>/dev/null || true # our own children (the sshds, a job) reaped
  for ((i = ${#made_netns[@]} - 1; i >= 0; i--)); do
    ip netns del "${made_netns[$i]}" 2>/dev/null || say "could not remove namespace ${made_netns[$i]}"
  done
  for cg in "${made_cgroups[@]}"; do
    # A cgroup goes once its last process has gone.
    for i in $(seq 50); do rmdir "$cg" 2>/dev/null && break; sleep 0.1; done
    [ ! -d "$cg" ] || say "could not remove cgroup $cg"
  done
  [ "$made_run_sshd" = 0 ] || rmdir /run/sshd 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# ---- The network: a bridge in the hub namespace, a link to each host -------------
netns_add() {
  ip netns add "$1" 2>/dev/null || skip "network namespaces cannot be made here (ip netns add failed)"
  made_netns+=("$1")
  ip -n "$1" link set lo up
}
netns_add "$hub"
ip -n "$hub" link add br0 type bridge
ip -n "$hub" addr add "$subnet.1/24" dev br0
ip -n "$hub" link set br0 up
for h in $(seq "$hosts"); do
  ns="$(host_ns "$h")"
  netns_add "$ns"
  # Both ends are made inside the hub, then one end moves to its host.
  ip -n "$hub" link add "port$h" type veth peer name "eth$h"
  ip -n "$hub" link set "eth$h" netns "$ns"
  ip -n "$hub" link set "port$h" master br0 up
  ip -n "$ns" addr add "$(host_ip "$h")/24" dev "eth$h"
  ip -n "$ns" link set "eth$h" up
done

# ---- Keys, an sshd on every host, the launcher's ssh config ----------------------
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" -C "$tag host"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key" -C "$tag user"
cp "$work/user_key.pub" "$work/authorized_keys"
: >"$work/known_hosts"
for h in $(seq "$hosts"); do
  echo "$(host_ip "$h") $(cut -d' ' -f1,2 "$work/host_key.pub")" >>"$work/known_hosts"
done
cat >"$work/ssh_config" <<EOF
Host *
  User root
  IdentityFile $work/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $work/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 5
  LogLevel ERROR
EOF
if [ ! -d /run/sshd ]; then
  mkdir -m 755 /run/sshd # sshd's privilege separation directory
  made_run_sshd=1
fi
sshd="$(command -v sshd || echo /usr/sbin/sshd)"
[ -x "$sshd" ] || fail "no sshd (openssh-server) after scripts/ensure-packages.sh"
for h in $(seq "$hosts"); do
  cat >"$work/sshd_config-$h" <<EOF
ListenAddress $(host_ip "$h"):22
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd-$h.pid
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
AcceptEnv OMPI_* TOVEL_*
EOF
  # Each host gets a name of its own (a UTS namespace), as a real host has,
  # so that Open MPI's notices tell the hosts apart.
  # ip netns exec mounts a fresh /sys, without the machine's cgroup mounts: a
  # host's programs read their memory limits there, as on a real host, so
  # the memory hierarchy is mounted again inside (in this namespace only).
  ip netns exec "$(host_ns "$h")" unshare --uts sh -c \
    "$cgroup_mount; hostname $tag-h$h && exec '$sshd' -D -e -f '$work/sshd_config-$h'" \
    >"$work/sshd-$h.log" 2>&1 &
done
# The launcher is mpirun in the hub; each host must answer by ssh first.
in_hub() { ip netns exec "$hub" "$@"; }
# Whether host H answers by ssh (TRIES tries 0.1 s apart, each of at most
# ConnectTimeout; 100 unless given).
answers() {
  local h=$1 tries=${2:-100}
  for _ in $(seq "$tries"); do
    if in_hub ssh -F "$work/ssh_config" "$(host_ip "$h")" hostname >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}
for h in $(seq "$hosts"); do
  answers "$h" || { cat "$work/sshd-$h.log" >&2; fail "host $h's sshd does not answer"; }
done
for h in $(seq "$hosts"); do
  echo "$(host_ip "$h") slots=1"
done >"$work/hosts"

# One rank a host, by the host file, over TCP on our subnet only, with the
# README's keepalive: mpirun finds a lost daemon 25 to 35 s after the cut,
# after the ranks' watchdog has named the rank (20 s) and before it would
# end the job itself (40 s).
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# shellcheck disable=SC2054 # tcp,self is one word, Open MPI's list
launch=(ip netns exec "$hub" mpirun --hostfile "$work/hosts" -np "$hosts" --map-by node --bind-to none
  --mca plm_rsh_agent "ssh -F $work/ssh_config"
  --mca btl tcp,self --mca btl_tcp_if_include "$subnet.0/24" --mca oob_tcp_if_include "$subnet.0/24"
  --mca oob_tcp_keepalive_time 10 --mca oob_tcp_keepalive_intvl 5 --mca oob_tcp_keepalive_probes 5)
mpirun_across() { "${launch[@]}" "$@"; }
# The ranks land one a host, each on a host of its own name.
names="$(mpirun_across hostname 2>&1 | sort | tr '\n' ' ')"
expected="$(for h in $(seq "$hosts"); do echo "$tag-h$h"; done | sort | tr '\n' ' ')"
[ "$names" = "$expected" ] || fail "mpirun's ranks ran on '$names', not one on each of '$expected'"

# The report without its times and date.
untimed() { grep -v -e 'Date - ' -e ' Clicks' "$1"; }
# The files in DIR other than those named.
others_in() {
  local dir=$1
  shift
  local skip_args=()
  for name in "$@"; do skip_args+=(! -name "$name"); done
  find "$dir" -mindepth 1 -maxdepth 1 "${skip_args[@]}" -printf '%f\n'
}

# ---- Inputs -----------------------------------------------------------------------
# RECORDS fixed records of 100 bytes: a 10-byte character key, a 4-byte
# signed integer and the rest, from a seeded generator (the same file each
# run, duplicates of the key included).
make_fixed() {
  local file=$1 records=$2
  awk -v n="$records" 'BEGIN { srand(29); for (i = 0; i < n; i++)
        printf "%010d%04d%-85s\n", int(rand() * n / 2), int(rand() * 9999), "r" i }' >"$file"
}
# Text lines of 1 to 120 bytes ended by LF.
make_text() {
  local file=$1 lines=$2
  awk -v n="$lines" 'BEGIN { srand(31); for (i = 0; i < n; i++) {
        len = 1 + int(rand() * 120); s = ""
        while (length(s) < len) s = s sprintf("%c", 33 + int(rand() * 94))
        print substr(s, 1, len) } }' >"$file"
}

# run_pair DIR NAME FIELDS...: tovel and then tovel-mpi across the hosts on
# the same job, each with the same output name; the results are kept as
# NAME.tovel, NAME.mpi and their reports.
# mpirun's options for the next run_pair beyond the launch's own.
mpi_options=()
run_pair() {
  local dir=$1 name=$2
  shift 2
  (cd "$dir" && "$tovel" --sort --input "./$name.in" --output "./$name.out" --statistics "$@") ||
    fail "$name: tovel itself failed"
  mv "$dir/$name.out" "$dir/$name.tovel"
  mv "$dir/SortStat.txt" "$dir/$name.tovel-report"
  local status=0
  (cd "$dir" && mpirun_across "${mpi_options[@]}" "$tovel_mpi" --sort --input "./$name.in" --output "./$name.out" \
    --statistics "$@") >"$dir/$name.log" 2>&1 || status=$?
  [ "$status" = 0 ] || { cat "$dir/$name.log" >&2; fail "$name: tovel-mpi across $hosts hosts exited $status"; }
  mv "$dir/$name.out" "$dir/$name.mpi"
  mv "$dir/SortStat.txt" "$dir/$name.mpi-report"
}

# ---- match ------------------------------------------------------------------------
scenario_match() {
  local dir="$work/match"
  mkdir "$dir"
  make_fixed "$dir/fixed.in" 200000
  make_text "$dir/text.in" 100000
  run_pair "$dir" fixed --record-length 100 --key 1,10,c,a --key 11,4,i,d
  run_pair "$dir" text --record-length variable --key 1,12,c,d
  local name
  for name in fixed text; do
    cmp "$dir/$name.tovel" "$dir/$name.mpi" || fail "match: $name: the output differs from tovel's"
    [ "$(untimed "$dir/$name.tovel-report")" = "$(untimed "$dir/$name.mpi-report")" ] ||
      { diff <(untimed "$dir/$name.tovel-report") <(untimed "$dir/$name.mpi-report") >&2 || true
        fail "match: $name: the report differs from tovel's (times aside)"; }
  done
  grep -q 'Number of Records: *200,000' "$dir/fixed.mpi-report" || fail "match: the report counts no 200,000 records"
  local left
  left="$(others_in "$dir" '*.in' '*.tovel' '*.mpi' '*.tovel-report' '*.mpi-report' '*.log')"
  [ -z "$left" ] || fail "match: left in the output's directory: $left"
  say "match: fixed and text outputs and reports are tovel's across $hosts hosts"
}

# Whether a rank runs in namespace NS.
runs_tovel_mpi() {
  local pid
  for pid in $(ip netns pids "$1" 2>/dev/null); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != tovel-mpi ] || return 0
  done
  return 1
}

# ---- cut ---------------------------------------------------------------------------
# The ranks run in order of the host file, one a host: rank 2 is on host 3.
scenario_cut() {
  local dir="$work/cut" lost=3 lost_rank=2
  mkdir "$dir"
  make_fixed "$dir/big.in" 4000000
  printf 'the earlier output\n' >"$dir/big.out"
  local status=0
  # timeout is the last guard of this test's own run, well past the bound.
  (cd "$dir" && exec timeout -s KILL 300 "${launch[@]}" "$tovel_mpi" \
    --sort --input ./big.in --output ./big.out --record-length 100 --key 1,10,c,a) \
    >"$dir/cut.log" 2>&1 &
  local job=$!
  # Mid-run: once the rank on the host to be lost is sorting.
  local ns
  ns="$(host_ns "$lost")"
  for _ in $(seq 300); do
    ! runs_tovel_mpi "$ns" || break
    sleep 0.1
  done
  sleep 0.5
  kill -0 "$job" 2>/dev/null ||
    { cat "$dir/cut.log" >&2; fail "cut: the job ended before the cut (the input is too small to cut it mid-run)"; }
  ip -n "$hub" link set "port$lost" down
  ip -n "$ns" link set "eth$lost" down
  local cut_at=$SECONDS
  # The job must end within 60 s of the cut; past that it is ended here.
  local ended=0
  for _ in $(seq 600); do
    kill -0 "$job" 2>/dev/null || { ended=1; break; }
    sleep 0.1
  done
  if [ "$ended" = 0 ]; then
    # The removal on exit ends mpirun and every rank, which a signal to
    # mpirun alone may not.
    cat "$dir/cut.log" >&2
    fail "cut: the job did not end within 60 s of the cut"
  fi
  local took=$((SECONDS - cut_at))
  wait "$job" || status=$?
  cat "$dir/cut.log" >&2
  say "cut: the job ended $took s after the cut, with status $status"
  # mpirun ends a job whose daemon it lost with its own status, 205; the
  # ranks leave that loss for mpirun to find before they end the job (an
  # abort sent to the lost daemon first would keep mpirun waiting on it).
  [ "$status" = 205 ] || fail "cut: exit $status, not mpirun's 205 for a lost daemon"
  local host_re
  host_re="($(host_ip "$lost" | sed 's/\./\\./g')|$tag-h$lost)"
  local naming
  naming="$(grep -E -c "rank $lost_rank\b.*$host_re|$host_re.*rank $lost_rank\b" "$dir/cut.log" || true)"
  [ "$naming" -ge 1 ] || fail "cut: no message names rank $lost_rank on host $lost"
  # One message, from rank 0 or the launcher, not one from every rank.
  local ours
  ours="$(grep -c '^tovel-mpi' "$dir/cut.log" || true)"
  [ "$ours" -le 1 ] || fail "cut: $ours messages from tovel-mpi, not one"
  # No rank outlives the job by more than a few seconds (the lost host's
  # too, which nobody can reach), so none can write the output later.
  local h alive=1
  for _ in $(seq 100); do
    alive=0
    for h in $(seq "$hosts"); do
      ! runs_tovel_mpi "$(host_ns "$h")" || alive=1
    done
    [ "$alive" = 1 ] || break
    sleep 0.1
  done
  [ "$alive" = 0 ] || fail "cut: ranks still run 10 s after the job ended"
  [ "$(cat "$dir/big.out")" = "the earlier output" ] || fail "cut: the earlier output was not kept"
  local left
  left="$(others_in "$dir" big.in big.out cut.log)"
  [ -z "$left" ] || fail "cut: left beside the output: $left"
  # The host's link back, so that a scenario after this one has all hosts.
  ip -n "$ns" link set "eth$lost" up
  ip -n "$hub" link set "port$lost" up
  answers "$lost" 300 || {
    in_hub ssh -F "$work/ssh_config" "$(host_ip "$lost")" hostname >&2 || true
    fail "cut: host $lost does not answer by ssh once its link is back"
  }
  say "cut: the job ended ${took} s after the cut with mpirun's 205 naming rank $lost_rank on host $lost; nothing left"
}

# ---- cgroup ------------------------------------------------------------------------
# A memory cgroup for each host's sshd, which everything started there joins:
# cgroup v2 where its memory controller is on, else v1's memory hierarchy.
cgroup_for_host() {
  local h=$1 bytes=$2 dir pid
  pid="$(cat "$work/sshd-$h.pid" 2>/dev/null || true)"
  [ -n "$pid" ] || pid="$(ip netns pids "$(host_ns "$h")" | head -1)"
  if grep -qw memory /sys/fs/cgroup/cgroup.subtree_control 2>/dev/null; then
    dir="/sys/fs/cgroup/$tag-h$h"
    mkdir "$dir"
    made_cgroups+=("$dir")
    echo "$bytes" >"$dir/memory.max"
    [ ! -f "$dir/memory.swap.max" ] || echo 0 >"$dir/memory.swap.max"
  elif [ -d /sys/fs/cgroup/memory ] && [ -w /sys/fs/cgroup/memory ]; then
    dir="/sys/fs/cgroup/memory/$tag-h$h"
    mkdir "$dir"
    made_cgroups+=("$dir")
    echo "$bytes" >"$dir/memory.limit_in_bytes"
  else
    skip "cgroup: no memory cgroup can be made here (neither cgroup v2's memory controller nor v1's)"
  fi
  echo "$pid" >"$dir/cgroup.procs"
}
oom_kills() {
  local dir=$1
  if [ -f "$dir/memory.events" ]; then
    awk '$1 == "oom_kill" { print $2 }' "$dir/memory.events"
  else
    awk '$1 == "oom_kill" { print $2 }' "$dir/memory.oom_control"
  fi
}
scenario_cgroup() {
  local dir="$work/cgroup" records=6000000
  mkdir "$dir"
  make_fixed "$dir/big.in" "$records"
  # Each host's share is a quarter of the input; its cgroup holds half that.
  local share=$((records * 100 / hosts)) cap
  cap=$((share / 2))
  for h in $(seq "$hosts"); do cgroup_for_host "$h" "$cap"; done
  mpi_options=(-x TOVEL_MPI_FIGURES=1)
  run_pair "$dir" big --record-length 100 --key 1,10,c,a --key 11,4,i,d
  mpi_options=()
  # Every host sorted its own share on its own disk: the records travelled
  # between the hosts, and the ranks wrote runs.
  grep -Eq 'bytes sent [1-9][0-9]*,.*spilled: runs [1-9]' "$dir/big.log" ||
    { cat "$dir/big.log" >&2; fail "cgroup: the hosts did not each spill their own share"; }
  local cg
  for cg in "${made_cgroups[@]}"; do
    [ "$(oom_kills "$cg")" = 0 ] || fail "cgroup: the kernel killed a process for want of memory in $cg"
  done
  cmp "$dir/big.tovel" "$dir/big.mpi" || fail "cgroup: the output differs from tovel's"
  [ "$(untimed "$dir/big.tovel-report")" = "$(untimed "$dir/big.mpi-report")" ] ||
    fail "cgroup: the report differs from tovel's (times aside)"
  # The runs spilled beside the output (the ranks have no TMPDIR) are gone.
  local left
  left="$(others_in "$dir" big.in big.tovel big.mpi big.tovel-report big.mpi-report big.log)"
  [ -z "$left" ] || fail "cgroup: left beside the output: $left"
  say "cgroup: $hosts hosts of $((cap >> 20)) MiB each sorted $((records * 100 >> 20)) MiB as tovel does"
}

for scenario in "${scenarios[@]}"; do
  "scenario_$scenario"
done
say "passed: ${scenarios[*]}"
