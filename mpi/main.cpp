/*
** tovel-mpi: tovel's sort across the ranks of an MPI job. Rank 0 is tovel
** itself, started with the same arguments (a saved entry, or the shell's
** options) and without a window; its sorts run on every rank. The other
** ranks serve it until it ends.
**
**   mpirun -np 8 --hostfile hosts tovel-mpi sales_b
*/
#include "app/command_line.h"
#include "app/standard_streams.h"
#include "engine/program_engine.h"
#include "engine/seams.h"
#include "mpi/after_commit.h"
#include "mpi/mpi_engine.h"
#include "mpi/mpi_usage.h"
#include "mpi/supervisor.h"
#include "mpi/watchdog.h"

#include <mpi.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

/* Rank 0: what tovel's main() does, on the console view throughout: the
** window system is never opened, since nobody sits at the screen of a
** cluster's rank; --help tells how to run it under mpirun. */
static int RunAsTovel(int argc, char **argv) {
    ProgramStart start;
    start.Usage = MpiUsageText;
    start.NoWindowLine = MpiNoWindowLine;
    return RunProgramArguments(argc, argv, start);
}

/* Rank 0's standard error is a pipe to mpirun, never a terminal, so the
** shell's progress line would never show. When mpirun, which started rank 0
** on its own host, writes its standard error to a terminal, rank 0 writes
** there itself: the messages reach the same terminal, and the progress line
** shows as it does for tovel. A redirected mpirun gets no byte of it. */
static void UseLauncherTerminal(void) {
    if (isatty(STDERR_FILENO))
        return;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/fd/2", tovel_mpi::LauncherPid());
    int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (isatty(fd))
        dup2(fd, STDERR_FILENO);
    close(fd);
}

int main(int argc, char **argv) {
    tovel_mpi::SuperviseRank();
    /* The watchdog's thread trades its beats while the main thread works. */
    int threads = MPI_THREAD_SINGLE;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &threads) != MPI_SUCCESS) {
        fputs("tovel-mpi: MPI could not be started\n", stderr);
        return 1;
    }
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (threads < MPI_THREAD_MULTIPLE) {
        if (rank == 0)
            fputs("tovel-mpi: this MPI library has no MPI_THREAD_MULTIPLE, which the job's "
                  "watchdog needs; use an Open MPI built with thread support\n",
                  stderr);
        MPI_Finalize();
        return 1;
    }
    tovel_mpi::StartWatchdog();
    tovel_mpi::FinishJobsAfterCommit();
    /* A rank whose launcher is gone (mpirun killed) is ended by MPI through
    ** exit(): its temporary files go with it. At a normal end none is
    ** armed any more. */
    atexit(RemoveArmedTemporaryOutputs);
    /* Past a file-size limit a write fails, as in tovel; the signal would
    ** end the rank without a word. */
    signal(SIGXFSZ, SIG_IGN);
    int code = 0;
    const char *fault = nullptr;
    try {
        if (rank == 0) {
            BeginRankZero();
            UseLauncherTerminal();
            /* As in tovel: what files hold reaches the terminal escaped. */
            EscapeStandardStreams();
            UseProgramEngine(&MpiEngine);
            code = RunAsTovel(argc, argv);
            SayRankFailure();
            EndRanks();
        } else {
            ServeRanks();
        }
    } catch (const std::bad_alloc &) {
        fault = "Memory Allocation Error! Not Enough Memory";
    } catch (...) {
        fault = "the run failed";
    }
    if (fault != nullptr) {
        /* The other ranks may be waiting in a step that this one will never
        ** reach: the whole job ends. The engine has removed its temporary
        ** output before the exception left it. */
        fflush(stdout);
        fprintf(stderr, "tovel-mpi: rank %d on host %s: %s\n", rank, tovel_mpi::RankHost(rank),
                fault);
        fflush(stderr);
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    /* Every rank meets here while the watchdog still beats: a peer lost
    ** after the work (its host cut once the output was written) is named
    ** and the job ended, instead of every rank waiting in MPI_Finalize
    ** for a peer that no watchdog looks at any more. */
    MPI_Barrier(MPI_COMM_WORLD);
    tovel_mpi::StopWatchdog();
    MPI_Finalize();
    return code;
}
