/*
** The texts of tovel-mpi --help and of a start without a sort to run. The
** fields and options are tovel's, so the help names them briefly and points
** to tovel --help; what it explains at length is what only a cluster needs:
** mpirun, the ranks, the host file, what the hosts must share, the launch
** timeout and why mpirun's -q hides too much.
*/
#include "mpi/mpi_usage.h"

/* clang-format off: the text is laid out as it prints. */
const char MpiUsageText[] =
    "Usage: mpirun [MPIRUN OPTIONS] -np N tovel-mpi [--] ENTRY\n"
    "       mpirun [MPIRUN OPTIONS] -np N tovel-mpi --sort FIELDS\n"
    "       mpirun [MPIRUN OPTIONS] -np N tovel-mpi [--memory SIZE] [-T DIR] ENTRY\n"
    "       tovel-mpi --help | -h | --version\n"
    "\n"
    "tovel-mpi runs tovel's sort across the N ranks of an MPI job (Open MPI's mpirun)\n"
    "and writes the same output and report as tovel, byte for byte, whatever N is.\n"
    "Rank 0 is tovel itself: it reads the saved ENTRY or the FIELDS, validates them\n"
    "with tovel's messages, writes the report and ends with tovel's exit code. Every\n"
    "rank reads its share of the input, sorts it and writes its range of the output.\n"
    "ENTRY, FIELDS, --memory, -T, --save, --list and --remove are tovel's: see\n"
    "tovel --help. tovel-mpi has no window: it needs an ENTRY or --sort.\n"
    "--stable and --unique sort across the ranks; --check, --merge and several\n"
    "--input are one pass in order, made by rank 0 alone.\n"
    "\n"
    "Ranks and hosts:\n"
    "  -np N                     the number of ranks; one rank a host is best, each\n"
    "                            sorting with all its host's cores: add --bind-to\n"
    "                            none (else mpirun binds a rank to one core)\n"
    "  --hostfile FILE           the hosts, one a line, for example\n"
    "                              node1 slots=1\n"
    "                              node2 slots=1\n"
    "                            mpirun starts the ranks there by ssh, which must\n"
    "                            work without a password from the first host on\n"
    "\n"
    "What every host must see at the same path (a shared file system such as NFS):\n"
    "  - the input file, which every rank reads its share of;\n"
    "  - the output's directory, where the ranks write the output's temporary file\n"
    "    and rank 0 puts it in the output's place at the end;\n"
    "  - the directory mpirun starts in, with the parameter files (*.spt) and\n"
    "    Tovel.ini, which rank 0 reads and writes there as tovel does;\n"
    "  - tovel-mpi and the same Open MPI on every host, all hosts of one kind.\n"
    "\n"
    "A host that cannot be reached, or is lost mid-run:\n"
    "  ssh waits long for a host that does not answer; give it a launch timeout:\n"
    "    mpirun --mca plm_rsh_args \"-o ConnectTimeout=10\" ...\n"
    "  so that a host that is down ends the start within seconds, with mpirun\n"
    "  naming it. A rank silent for 20 s (TOVEL_MPI_WATCH_SECONDS, 2 to 25) is\n"
    "  named by tovel-mpi and the job ends; for a host lost, mpirun must also find\n"
    "  its daemon there gone, which its TCP keepalive does once set, for example\n"
    "  in ~/.openmpi/mca-params.conf:\n"
    "    oob_tcp_keepalive_time = 10\n"
    "    oob_tcp_keepalive_intvl = 5\n"
    "    oob_tcp_keepalive_probes = 5\n"
    "  (else mpirun waits for that host as long as it stays away).\n"
    "\n"
    "mpirun -q is not recommended: it hides mpirun's own notices, the only word on\n"
    "  why a host's daemon could not start, which host mpirun lost, and a rank\n"
    "  killed together with the process that watches it (its whole process group\n"
    "  or cgroup killed at once).\n"
    "\n"
    "Exit codes: tovel's: 0 done, 1 invalid fields or a failed sort, 2 bad usage,\n"
    "  128 + N ended by signal N sent to the ranks (0 once the output has taken\n"
    "  its name); mpirun's own: 1 when mpirun itself gets SIGINT or SIGTERM (a\n"
    "  Ctrl-C), 205 when it has lost a host.\n"
    "\n"
    "Example, three hosts that share /shared:\n"
    "  cd /shared/sales && mpirun --bind-to none --hostfile /shared/hosts -np 3 \\\n"
    "      /shared/bin/tovel-mpi --sort --input sales.dat --record-length 100 \\\n"
    "      --key 1,10,a --statistics\n"
    "\n"
    "See tovel-mpi(1) and tovel(1) for more.\n";
/* clang-format on */

const char MpiNoWindowLine[] =
    "tovel-mpi: a rank has no window; give a saved entry or --sort FIELDS, for example: "
    "cd DIR && mpirun -np 4 tovel-mpi sales_b (see tovel-mpi --help)\n";
