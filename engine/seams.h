/*
** What the engine keeps outside its runs, all of it here: the seams that
** tests use (the allocation that fails, the clock) and the state that a
** signal handler must reach (the temporary outputs to remove when SIGINT,
** SIGTERM or SIGHUP ends the program). Everything else a run needs lives in
** its SortJob.
*/
#ifndef TOVEL_ENGINE_SEAMS_H
#define TOVEL_ENGINE_SEAMS_H

#include <csignal>
#include <cstddef>
#include <cstdint>

/* ---- Allocation ----------------------------------------------------------- */

/* count x size bytes, zero-filled, or null; a request for 0 bytes still
** yields a block of its own. Release with free(). Every allocation of a run
** goes through here, so that a test can make any one of them fail and prove
** that the run then says so, frees what it had and leaves the output. */
void *EngineAllocate(size_t count, size_t size);
/* The size of a huge page, and the hint that the whole huge pages inside a
** table of bytes should be huge ones (given before any of it is touched). */
constexpr size_t HugePageBytes = (size_t)2 << 20;
void AdviseHugePages(void *table, size_t bytes);

/* The whole pages of page bytes (a power of two) inside [start, start +
** bytes): [*from, *to), empty (*from >= *to) when there is none. Only those
** may be advised on or given back: a table's first and last pages may hold
** other data, or the allocator's own words. */
void WholePagesInside(const void *start, size_t bytes, uintptr_t page, uintptr_t *from,
                      uintptr_t *to);

/* Test seam: make allocation number n (1 for the first from now on) fail, or
** none with 0. The counting starts afresh with every call. */
void FailEngineAllocation(uint64_t n);
/* The allocations made since the last FailEngineAllocation call. */
uint64_t EngineAllocationCount(void);

/* ---- Clock ------------------------------------------------------------------ */

/* Milliseconds since the engine first read its clock (a monotonic clock,
** 1000 ticks per second). */
uint32_t EngineTicks(void);

/* The local date and time for the report's header. */
struct EngineDate {
    int Year, Month, Day, Hour, Minute;
};
void EngineLocalDate(EngineDate *date);

/* Test seams, so that phase timings and the report's date line come out the
** same on every run: from now on EngineTicks returns these values one per
** call, in order, and then keeps the last one (count 0: back to the real
** clock); EngineLocalDate returns *date (null: the real date again). */
void SetEngineTestTicks(const uint32_t *ticks, size_t count);
void SetEngineTestDate(const EngineDate *date);

/* ---- Temporary outputs and the signals that end a run --------------------- */

/* Most temporary outputs open at once (runs on several threads). */
constexpr int MaxTemporaryOutputs = 16;
/* Room for a temporary output's path. */
constexpr size_t TemporaryPathSize = 4096 + 32;

/* Take a slot for a temporary output of this process and, for the first
** slot taken, install the handlers that remove every armed slot's file when
** SIGINT, SIGTERM or SIGHUP ends the program (a signal that the caller
** ignores stays ignored; one it handles goes to its handler after the
** files are removed). Call with the cleanup signals held. Returns the
** slot, or -1 when all are taken. */
int ClaimTemporaryOutput(void);
/* The slot's path buffer (TemporaryPathSize bytes), which the caller fills. */
char *TemporaryOutputSlotPath(int slot);
/* From now on a signal removes the file at the slot's path; and no more. */
void ArmTemporaryOutput(int slot);
void DisarmTemporaryOutput(int slot);
/* Give the slot back (its file renamed or removed by the caller); the last
** slot given back restores the earlier signal handlers. Call with the
** cleanup signals held. */
void ReleaseTemporaryOutput(int slot);
/* Hold the cleanup signals while a temporary file changes hands; earlier
** gets the mask to put back with pthread_sigmask(SIG_SETMASK, ...). */
void HoldCleanupSignals(sigset_t *earlier);
/* End this process by sig as if no handler had caught it (its default
** action, unblocked), so that its parent sees the signal; 128 + sig should
** that action not end it. Safe in a signal handler. */
[[noreturn]] void EndBySignal(int sig);
/* Remove every armed temporary file now and disarm it: for a program about
** to be ended from outside (a job aborted), which no signal handler will
** see. Async-signal-safe. */
void RemoveArmedTemporaryOutputs(void);
/* hook (null: none) is called each time a run's output has taken its name,
** with the cleanup signals still held: from that moment the output is the
** run's, which a program whose signals should no longer fail it (tovel-mpi's
** ranks) needs to know before any signal can arrive. */
void SetOutputCommittedHook(void (*hook)(void));
void NoteOutputCommitted(void);
/* gate (null: none) is asked, with the cleanup signals held, whether an
** output may take its name now; a program that knows its run is being
** ended from elsewhere (tovel-mpi's job aborted) says no, and the run then
** fails as an output that could not be written. */
void SetOutputCommitGate(bool (*gate)(void));
bool OutputMayCommit(void);

/* ---- Input maps and SIGBUS ------------------------------------------------ */

/* A read-only private map of the first length bytes of fd, or MAP_FAILED.
** The fast engine maps its input only through here, so that a test can
** refuse the map and prove that a run without one (an odd file system)
** gives the same result. */
void *MapEngineInput(int fd, size_t length);
/* Test seam: refuse every map of an input from now on (true), or none. */
void RefuseInputMaps(bool refuse);

/* Most input maps guarded at once (runs on several threads). */
constexpr int MaxGuardedMaps = 16;

/* Guard a read-only map of an input file. A file that shrinks under its map
** makes a read past the new end raise SIGBUS, which would end the program;
** in a guarded map the handler maps zero pages over the rest of the map
** instead, marks the guard, and the read goes on. The run then checks the
** guard and fails with the read-failure message. A SIGBUS anywhere else ends
** the program as before. Returns the guard, or -1 when all are taken (the
** map is then read unguarded). */
int GuardInputMap(const void *start, size_t length);
/* True when a read in the guarded map met a shrunken file. */
bool InputMapFaulted(int guard);
/* Give the guard back (before the map is unmapped). Harmless with -1. */
void ReleaseInputGuard(int guard);

#endif
