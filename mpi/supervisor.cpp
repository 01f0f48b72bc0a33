/*
** tovel-mpi's supervisor (supervisor.h): fork, forward the job's signals to
** the working rank, and give its end to mpirun in tovel's terms.
*/
#include "mpi/supervisor.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovel_mpi {
namespace {

constexpr const char *WorkerVariable = "TOVEL_MPI_WORKER";
constexpr const char *LauncherVariable = "TOVEL_MPI_LAUNCHER";

/* The signals the supervisor passes on, and the last one it passed. */
const int Forwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGCONT};
volatile sig_atomic_t Worker = 0;
volatile sig_atomic_t PassedOn = 0;

/* A page shared with the working rank across the fork: the rank sets it
** once it knows the job's output took its name, whole. */
volatile sig_atomic_t *CommittedPage = nullptr;

void PassOn(int sig) {
    const int saved = errno; /* the waitpid it interrupts reads it */
    if (sig != SIGCONT)
        PassedOn = sig;
    if (Worker > 0)
        kill((pid_t)Worker, sig);
    errno = saved;
}

/* The rank's end, as mpirun should see it. */
[[noreturn]] void EndAsRank(int status) {
    if (WIFEXITED(status))
        _exit(WEXITSTATUS(status));
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    /* A SIGKILL after a signal was passed on is the launcher's escalation
    ** of the same teardown, not a crash of its own. */
    if (sig == PassedOn || (PassedOn != 0 && sig == SIGKILL))
        _exit(128 + PassedOn);
    const char *rank = getenv("OMPI_COMM_WORLD_RANK");
    char host[256] = "?";
    gethostname(host, sizeof host - 1);
    if (CommittedPage != nullptr && *CommittedPage != 0) {
        fprintf(stderr,
                "tovel-mpi: rank %s on host %s: ended by signal %d (%s) after the output had "
                "taken its name, whole\n",
                rank != nullptr ? rank : "?", host, sig, strsignal(sig));
        fflush(stderr);
        _exit(0);
    }
    fprintf(stderr, "tovel-mpi: rank %s on host %s: ended by signal %d (%s)%s; the job ends\n",
            rank != nullptr ? rank : "?", host, sig, strsignal(sig),
            sig == SIGKILL ? ", as the kernel's out-of-memory killer or an operator ends a "
                             "process"
                           : "");
    fflush(stderr);
    _exit(1);
}

} // namespace

void SuperviseRank(void) {
    if (getenv("OMPI_COMM_WORLD_SIZE") == nullptr || getenv(WorkerVariable) != nullptr)
        return;
    char launcher[32];
    snprintf(launcher, sizeof launcher, "%d", (int)getppid());
    setenv(LauncherVariable, launcher, 1);
    setenv(WorkerVariable, "1", 1);
    const pid_t supervisor = getpid();
    void *page = mmap(nullptr, sizeof *CommittedPage, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED)
        CommittedPage = static_cast<volatile sig_atomic_t *>(page);
    struct sigaction action, earlier[sizeof Forwarded / sizeof Forwarded[0]];
    memset(&action, 0, sizeof action);
    action.sa_handler = PassOn;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < sizeof Forwarded / sizeof Forwarded[0]; i++)
        sigaction(Forwarded[i], &action, &earlier[i]);
    const pid_t child = fork();
    if (child == 0) {
        for (size_t i = 0; i < sizeof Forwarded / sizeof Forwarded[0]; i++)
            sigaction(Forwarded[i], &earlier[i], nullptr);
        /* The rank does not outlive its supervisor. */
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != supervisor)
            raise(SIGTERM);
        return;
    }
    if (child < 0) {
        for (size_t i = 0; i < sizeof Forwarded / sizeof Forwarded[0]; i++)
            sigaction(Forwarded[i], &earlier[i], nullptr);
        return; /* no supervisor: the rank works all the same */
    }
    Worker = child;
    if (PassedOn != 0)
        kill(child, PassedOn);
    /* Nor the supervisor its launcher: mpirun or its daemon killed, the
    ** rank is told as by a SIGTERM to the job, and ends with its files
    ** removed instead of writing an output that nobody waits for. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != (pid_t)atoi(getenv(LauncherVariable)))
        kill(getpid(), SIGTERM);
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            _exit(1);
    EndAsRank(status);
}

void TellSupervisorCommitted(void) {
    if (CommittedPage != nullptr)
        *CommittedPage = 1;
}

int LauncherPid(void) {
    const char *launcher = getenv(LauncherVariable);
    return launcher != nullptr ? atoi(launcher) : (int)getppid();
}

} // namespace tovel_mpi
