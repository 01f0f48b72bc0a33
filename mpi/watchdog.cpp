/*
** tovel-mpi's watchdog (watchdog.h). Rank 0 beats to every rank and listens
** to each; every other rank beats to rank 0 and listens to it. The beats run
** on their own thread and communicator, so that long work or a long
** collective step on the main thread never looks like silence.
*/
#include "mpi/watchdog.h"

#include "engine/seams.h"
#include "mpi/after_commit.h"

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tovel_mpi {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int BeatTag = 1;
constexpr int HostBytes = 256;

std::vector<std::string> Hosts;
MPI_Comm WatchComm = MPI_COMM_NULL;
std::thread Watcher;
std::atomic<bool> Stopping{false};
std::atomic<bool> Ending{false};

/* One peer: the beat we listen for and the one we last sent. */
struct Peer {
    int Rank;
    int Incoming = 0, Outgoing = 1;
    MPI_Request Listen = MPI_REQUEST_NULL, Send = MPI_REQUEST_NULL;
    Clock::time_point Heard;
};

/* The abort could not reach the launcher (this host is the one cut off):
** the rank ends by itself, quietly, its word already said. */
void EndUnheard(int) {
    _exit(1);
}

/* Say who went silent, take our temporary files away and end the job.
** When a host is cut off, mpirun must first learn that its daemon there is
** lost (its keepalive, see the README): an abort sent before then is queued
** on that daemon's connection, where it stops the keepalive, and mpirun
** waits for TCP to give the connection up (about 15 minutes). So the
** launcher gets the watch time again to end the job itself, with its own
** status for a lost daemon (205); a peer that is only stopped, on a host
** that still answers, is ended by the abort after it (status 1). Rank 0 speaks at once, to name
** the lost rank before the launcher ends the job. Any other rank that lost
** rank 0 may be on the host cut off itself, whose daemon must notice that
** first: a word written now would sit in the daemon's link, unsent, and
** keep its keepalive from ever running; so it speaks only if the job is
** still there after the wait. The alarm ends this process should the abort
** itself never return. */
void Say(int self, int peer, int seconds) {
    /* A peer lost once the output took its name fails the job all the
    ** same (mpirun's status), but the output is whole, which is worth
    ** saying. */
    const char *whole = JobCommitted() ? "; the output had already taken its name, whole" : "";
    fprintf(stderr,
            "tovel-mpi: rank %d on host %s: no word for %d s (its host is down, its network "
            "is cut or the process is stopped); the job ends (seen by rank %d on host %s); "
            "mpirun's status is 205 when it has lost its daemon on that host, else 1%s\n",
            peer, RankHost(peer), seconds, self, RankHost(self), whole);
    fflush(stderr);
}

/* The first silence seen: rank 0 names it at once. */
void PeerLost(int self, int peer, int seconds) {
    Ending = true;
    if (self == 0)
        Say(self, peer, seconds);
}

/* The launcher had its time and the job is still here: end it. */
[[noreturn]] void EndJob(int self, int peer, int seconds) {
    if (self != 0)
        Say(self, peer, seconds);
    RemoveArmedTemporaryOutputs();
    signal(SIGALRM, EndUnheard);
    alarm(5);
    MPI_Abort(MPI_COMM_WORLD, 1);
    _exit(1);
}

/* A beat heard from the peer, and the next one listened for. */
void Listen(Peer &peer, Clock::time_point now) {
    int done = 0;
    if (peer.Listen != MPI_REQUEST_NULL)
        MPI_Test(&peer.Listen, &done, MPI_STATUS_IGNORE);
    if (done)
        peer.Heard = now;
    if (peer.Listen == MPI_REQUEST_NULL)
        MPI_Irecv(&peer.Incoming, 1, MPI_INT, peer.Rank, BeatTag, WatchComm, &peer.Listen);
}

/* A beat sent, unless the last one has not left yet. */
void Beat(Peer &peer) {
    int done = 1;
    if (peer.Send != MPI_REQUEST_NULL)
        MPI_Test(&peer.Send, &done, MPI_STATUS_IGNORE);
    if (done)
        MPI_Isend(&peer.Outgoing, 1, MPI_INT, peer.Rank, BeatTag, WatchComm, &peer.Send);
}

void Finish(Peer &peer) {
    if (peer.Listen != MPI_REQUEST_NULL) {
        MPI_Cancel(&peer.Listen);
        MPI_Wait(&peer.Listen, MPI_STATUS_IGNORE);
    }
    if (peer.Send != MPI_REQUEST_NULL)
        MPI_Request_free(&peer.Send);
}

void Watch(int self, int ranks) {
    std::vector<Peer> peers;
    for (int r = 0; r < ranks; r++)
        if (r != self && (self == 0 || r == 0))
            peers.push_back(Peer{r, 0, 1, MPI_REQUEST_NULL, MPI_REQUEST_NULL, Clock::now()});
    const int limit = WatchSeconds();
    /* When rank 0 goes silent every rank sees it; the lowest speaks first
    ** and the job ends before the others' turn. The turns are 3 s apart, so
    ** that the abort of a loaded machine reaches the next rank before its
    ** own; at most 15 s, so that every rank ends within a minute. */
    const int grace = self == 0 ? 0 : std::min(3 * (self - 1), 15);
    auto last = Clock::now() - std::chrono::seconds(1);
    for (Peer &peer : peers)
        peer.Heard = Clock::now();
    /* The silent peer and when it was found; the beats to the others go
    ** on meanwhile, so that they do not take this rank for lost too. */
    int lost = -1;
    Clock::time_point lostAt;
    auto previous = Clock::now();
    while (!Stopping.load()) {
        const auto now = Clock::now();
        /* This rank itself was stopped or starved (SIGSTOP and SIGCONT, a
        ** suspended host): the time it did not run is no silence of its
        ** peers, whose beats may still be on their way; each gets a whole
        ** watch time again from now. */
        if (now - previous > std::chrono::seconds(2))
            for (Peer &peer : peers)
                peer.Heard = now;
        previous = now;
        for (Peer &peer : peers) {
            Listen(peer, now);
            if (lost < 0 && now - peer.Heard > std::chrono::seconds(limit + grace)) {
                lost = peer.Rank;
                lostAt = now;
                PeerLost(self, lost, limit);
            }
        }
        if (lost >= 0 && now - lostAt >= std::chrono::seconds(limit))
            EndJob(self, lost, limit);
        if (now - last >= std::chrono::seconds(1)) {
            for (Peer &peer : peers)
                Beat(peer);
            last = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (Peer &peer : peers)
        Finish(peer);
}

} // namespace

int WatchSeconds(void) {
    const char *text = getenv("TOVEL_MPI_WATCH_SECONDS");
    const int seconds = text != nullptr ? atoi(text) : 0;
    return seconds >= 2 && seconds <= 25 ? seconds : 20;
}

void StartWatchdog(void) {
    int self = 0, ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &self);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    char mine[HostBytes] = {};
    if (gethostname(mine, sizeof mine - 1) != 0)
        snprintf(mine, sizeof mine, "?");
    std::vector<char> all((size_t)ranks * HostBytes);
    MPI_Allgather(mine, HostBytes, MPI_CHAR, all.data(), HostBytes, MPI_CHAR, MPI_COMM_WORLD);
    for (int r = 0; r < ranks; r++)
        Hosts.emplace_back(&all[(size_t)r * HostBytes]);
    if (ranks < 2)
        return;
    MPI_Comm_dup(MPI_COMM_WORLD, &WatchComm);
    Stopping = false;
    Watcher = std::thread(Watch, self, ranks);
}

void StopWatchdog(void) {
    if (!Watcher.joinable())
        return;
    Stopping = true;
    Watcher.join();
    MPI_Comm_free(&WatchComm);
}

bool JobEnding(void) {
    return Ending.load();
}

const char *RankHost(int rank) {
    return rank >= 0 && (size_t)rank < Hosts.size() ? Hosts[(size_t)rank].c_str() : "?";
}

} // namespace tovel_mpi
