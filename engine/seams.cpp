/*
** The engine's seams and the state its signal handler reaches: the only
** mutable variables of the engine outside a run.
*/
#include "engine/seams.h"

#include "engine/program_engine.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

/* ---- Input maps -------------------------------------------------------------- */

static std::atomic<bool> InputMapsRefused;

void *MapEngineInput(int fd, size_t length) {
    if (InputMapsRefused.load(std::memory_order_relaxed)) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    return mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
}

void RefuseInputMaps(bool refuse) {
    InputMapsRefused.store(refuse, std::memory_order_relaxed);
}

/* ---- Allocation ----------------------------------------------------------- */

/* Allocations counted since the seam was last set, and the one to fail. */
static std::atomic<uint64_t> AllocationsMade;
static std::atomic<uint64_t> AllocationToFail;

/* Tables from this size on ask for huge pages: the sort reads and writes
** them at random, and huge pages spare most of the page faults of their
** first touch and of the address translations after. */
static const size_t HugeTableBytes = (size_t)8 << 20;

void WholePagesInside(const void *start, size_t bytes, uintptr_t page, uintptr_t *from,
                      uintptr_t *to) {
    *from = ((uintptr_t)start + page - 1) & ~(page - 1);
    *to = ((uintptr_t)start + bytes) & ~(page - 1);
}

void AdviseHugePages(void *table, size_t bytes) {
    /* A hint only: the whole huge pages inside the table, before any is touched. */
    uintptr_t from, to;
    WholePagesInside(table, bytes, (uintptr_t)HugePageBytes, &from, &to);
    if (to > from)
        madvise((void *)from, to - from, MADV_HUGEPAGE);
}

void *EngineAllocate(size_t count, size_t size) {
    uint64_t made = AllocationsMade.fetch_add(1, std::memory_order_relaxed) + 1;
    uint64_t fail = AllocationToFail.load(std::memory_order_relaxed);
    if (fail != 0 && made == fail)
        return nullptr;
    if (count == 0 || size == 0)
        return calloc(1, 1);
    void *table = calloc(count, size);
    if (table != nullptr && count >= HugeTableBytes / size)
        AdviseHugePages(table, count * size);
    return table;
}

void FailEngineAllocation(uint64_t n) {
    AllocationsMade.store(0);
    AllocationToFail.store(n);
}

uint64_t EngineAllocationCount(void) {
    return AllocationsMade.load();
}

/* ---- Clock ------------------------------------------------------------------ */

namespace {
/* The test clock, set only by tests between runs; the mutex because a run
** may read the clock from more than one thread. */
std::mutex TestClockLock;
std::vector<uint32_t> TestTicks;
size_t NextTestTick = 0;
bool TestDateSet = false;
EngineDate TestDate = {};
std::atomic<bool> TestClockSet{false};
/* Where the real ticks count from: the first reading. */
const std::chrono::steady_clock::time_point TickOrigin = std::chrono::steady_clock::now();
} // namespace

uint32_t EngineTicks(void) {
    if (TestClockSet.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> hold(TestClockLock);
        if (!TestTicks.empty()) {
            uint32_t value = TestTicks[NextTestTick];
            if (NextTestTick + 1 < TestTicks.size())
                NextTestTick++;
            return value;
        }
    }
    auto elapsed = std::chrono::steady_clock::now() - TickOrigin;
    return (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

void EngineLocalDate(EngineDate *date) {
    if (TestClockSet.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> hold(TestClockLock);
        if (TestDateSet) {
            *date = TestDate;
            return;
        }
    }
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    date->Year = local.tm_year + 1900;
    date->Month = local.tm_mon + 1;
    date->Day = local.tm_mday;
    date->Hour = local.tm_hour;
    date->Minute = local.tm_min;
}

static void NoteTestClock(void) {
    TestClockSet.store(!TestTicks.empty() || TestDateSet, std::memory_order_release);
}

void SetEngineTestTicks(const uint32_t *ticks, size_t count) {
    std::lock_guard<std::mutex> hold(TestClockLock);
    TestTicks.assign(ticks, ticks + count);
    NextTestTick = 0;
    NoteTestClock();
}

void SetEngineTestDate(const EngineDate *date) {
    std::lock_guard<std::mutex> hold(TestClockLock);
    TestDateSet = date != nullptr;
    if (date != nullptr)
        TestDate = *date;
    NoteTestClock();
}

/* ---- Temporary outputs ---------------------------------------------------- */

/* A slot's Armed flag tells the handler that its path names a file of ours.
** The handler may run on any thread (and, in tovel-mpi, the program goes on
** after it), so the flag is a lock-free atomic whose store publishes the
** path written before it. */
struct TemporarySlot {
    char Path[TemporaryPathSize];
    std::atomic<int> Armed;
    bool Taken;
};
static TemporarySlot TemporarySlots[MaxTemporaryOutputs];
static std::mutex TemporarySlotsLock;
static int SlotsTaken;

/* The signals that end a run early, and their dispositions before the first
** slot was taken. */
static const int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
static const int CleanupSignalCount = 3;
static struct sigaction EarlierActions[CleanupSignalCount];
static bool HandlerInstalled[CleanupSignalCount];

/* Remove every armed temporary file, then end as the signal ends a program.
** Only async-signal-safe calls. */
void RemoveArmedTemporaryOutputs(void) {
    for (int i = 0; i < MaxTemporaryOutputs; i++) {
        if (TemporarySlots[i].Armed.exchange(0, std::memory_order_acq_rel) != 0)
            unlink(TemporarySlots[i].Path);
    }
}

static void (*OutputCommittedHook)(void);

void SetOutputCommittedHook(void (*hook)(void)) {
    OutputCommittedHook = hook;
}

void NoteOutputCommitted(void) {
    if (OutputCommittedHook != nullptr)
        OutputCommittedHook();
}

static bool (*OutputCommitGate)(void);

void SetOutputCommitGate(bool (*gate)(void)) {
    OutputCommitGate = gate;
}

bool OutputMayCommit(void) {
    return OutputCommitGate == nullptr || OutputCommitGate();
}

/* The program's own handler for sig from before the first slot, or null
** when it had none (the default action). */
static void (*EarlierHandler(int sig))(int) {
    for (int i = 0; i < CleanupSignalCount; i++) {
        const struct sigaction &earlier = EarlierActions[i];
        if (CleanupSignals[i] == sig && HandlerInstalled[i] && !(earlier.sa_flags & SA_SIGINFO) &&
            earlier.sa_handler != SIG_DFL && earlier.sa_handler != SIG_IGN)
            return earlier.sa_handler;
    }
    return nullptr;
}

/* Remove every armed temporary file; then a handler the program set before
** decides what the signal does (tovel-mpi's ranks, whose job may already
** be whole), else the signal ends the program. */
static void RemoveTemporariesAndEnd(int sig) {
    RemoveArmedTemporaryOutputs();
    if (void (*handler)(int) = EarlierHandler(sig)) {
        handler(sig);
        return;
    }
    EndBySignal(sig);
}

static void InstallCleanupHandlers(void) {
    for (int i = 0; i < CleanupSignalCount; i++) {
        HandlerInstalled[i] = false;
        if (sigaction(CleanupSignals[i], nullptr, &EarlierActions[i]) != 0 ||
            EarlierActions[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = RemoveTemporariesAndEnd;
        sigemptyset(&action.sa_mask);
        for (int j = 0; j < CleanupSignalCount; j++)
            sigaddset(&action.sa_mask, CleanupSignals[j]);
        if (sigaction(CleanupSignals[i], &action, nullptr) == 0)
            HandlerInstalled[i] = true;
    }
}

static void RestoreHandlers(void) {
    for (int i = 0; i < CleanupSignalCount; i++)
        if (HandlerInstalled[i])
            sigaction(CleanupSignals[i], &EarlierActions[i], nullptr);
}

int ClaimTemporaryOutput(void) {
    std::lock_guard<std::mutex> hold(TemporarySlotsLock);
    for (int i = 0; i < MaxTemporaryOutputs; i++) {
        if (TemporarySlots[i].Taken)
            continue;
        TemporarySlots[i].Taken = true;
        TemporarySlots[i].Armed.store(0, std::memory_order_release);
        TemporarySlots[i].Path[0] = '\0';
        if (SlotsTaken++ == 0)
            InstallCleanupHandlers();
        return i;
    }
    return -1;
}

char *TemporaryOutputSlotPath(int slot) {
    return TemporarySlots[slot].Path;
}

void ArmTemporaryOutput(int slot) {
    TemporarySlots[slot].Armed.store(1, std::memory_order_release);
}

void DisarmTemporaryOutput(int slot) {
    TemporarySlots[slot].Armed.store(0, std::memory_order_release);
}

void ReleaseTemporaryOutput(int slot) {
    std::lock_guard<std::mutex> hold(TemporarySlotsLock);
    TemporarySlots[slot].Armed.store(0, std::memory_order_release);
    TemporarySlots[slot].Path[0] = '\0';
    TemporarySlots[slot].Taken = false;
    if (--SlotsTaken == 0)
        RestoreHandlers();
}

void HoldCleanupSignals(sigset_t *earlier) {
    sigset_t set;
    sigemptyset(&set);
    for (int i = 0; i < CleanupSignalCount; i++)
        sigaddset(&set, CleanupSignals[i]);
    pthread_sigmask(SIG_BLOCK, &set, earlier);
}

void EndBySignal(int sig) {
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig); /* not reached: the default action ends the program */
}

/* ---- Input maps and SIGBUS ------------------------------------------------ */

/* The guarded maps: a slot is taken by its Claimed flag; Start and Length
** are read by the handler, which runs on the faulting thread. Faulted is set
** by the handler only. */
struct InputGuard {
    std::atomic<bool> Claimed;
    std::atomic<uintptr_t> Start;
    std::atomic<size_t> Length;
    volatile sig_atomic_t Faulted;
};
static InputGuard InputGuards[MaxGuardedMaps];
static std::once_flag BusHandlerInstalled;
static struct sigaction EarlierBusAction;

/* A read past the end of a shrunken file: zero pages over the rest of the
** map, so that the read and every later one find bytes. Only
** async-signal-safe calls (mmap is one in practice on Linux). */
static void CatchInputFault(int sig, siginfo_t *info, void *context) {
    (void)context;
    const uintptr_t address = (uintptr_t)info->si_addr;
    for (InputGuard &guard : InputGuards) {
        uintptr_t start = guard.Start.load(std::memory_order_acquire);
        size_t length = guard.Length.load(std::memory_order_acquire);
        if (start == 0 || address < start || address >= start + length)
            continue;
        const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
        uintptr_t from = address / page * page;
        uintptr_t to = (start + length + page - 1) / page * page;
        if (mmap((void *)from, to - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                 0) == MAP_FAILED)
            break;
        guard.Faulted = 1;
        return;
    }
    /* Not ours: the earlier action takes the fault when it comes again. */
    sigaction(sig, &EarlierBusAction, nullptr);
}

static void InstallBusHandler(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = CatchInputFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &EarlierBusAction);
}

int GuardInputMap(const void *start, size_t length) {
    if (start == nullptr || length == 0)
        return -1;
    std::call_once(BusHandlerInstalled, InstallBusHandler);
    for (int slot = 0; slot < MaxGuardedMaps; slot++) {
        bool free = false;
        if (!InputGuards[slot].Claimed.compare_exchange_strong(free, true))
            continue;
        InputGuard &guard = InputGuards[slot];
        guard.Faulted = 0;
        guard.Length.store(length, std::memory_order_release);
        guard.Start.store((uintptr_t)start, std::memory_order_release);
        return slot;
    }
    return -1;
}

bool InputMapFaulted(int guard) {
    return guard >= 0 && guard < MaxGuardedMaps && InputGuards[guard].Faulted != 0;
}

void ReleaseInputGuard(int guard) {
    if (guard < 0 || guard >= MaxGuardedMaps)
        return;
    InputGuards[guard].Start.store(0, std::memory_order_release);
    InputGuards[guard].Length.store(0, std::memory_order_release);
    InputGuards[guard].Faulted = 0;
    InputGuards[guard].Claimed.store(false, std::memory_order_release);
}

/* ---- The program's engine (engine/program_engine.h) ----------------------- */

/* Set once at start-up by a program with an engine of its own; null: the
** default engine. */
static std::atomic<const SortEngine *> ChosenEngine{nullptr};

void UseProgramEngine(const SortEngine *engine) {
    ChosenEngine.store(engine);
}

const SortEngine *ProgramEngine(void) {
    return ChosenEngine.load();
}
