/*
** How much memory a sort run may use.
**
** A run that is given no budget takes a share of what it may have: the
** smallest of the physical memory still available, the limit of the memory
** control group it runs in (and of every group above it), and its address
** space limit. A budget can also be given as a size: a number of kibibytes,
** or a number with a suffix (b bytes; K, M, G, T, P, E powers of 1024; % a
** share of the physical memory).
**
** Everything here reads the machine through the texts and paths that a
** MemorySources holds, so that the tests can hand in any machine they like.
*/
#ifndef TOVEL_ENGINE_MEMORY_BUDGET_H
#define TOVEL_ENGINE_MEMORY_BUDGET_H

#include <cstdint>
#include <string>

/* Where the facts about the machine come from. */
struct MemorySources {
    std::string MemInfo;    /* the text of /proc/meminfo */
    std::string SelfCgroup; /* the text of /proc/self/cgroup */
    std::string MountInfo;  /* the text of /proc/self/mountinfo */
    std::string FileRoot;   /* put before every path read from MountInfo ("" on the machine) */
    uint64_t AddressLimit;  /* RLIMIT_AS, UINT64_MAX when unlimited */
};

/* What the machine says, with "no limit" as UINT64_MAX. */
struct MemoryFacts {
    uint64_t PhysicalTotal; /* MemTotal */
    uint64_t Available;     /* MemAvailable (MemFree + Cached on old kernels) */
    uint64_t GroupLimit;    /* the smallest memory limit of the run's control groups */
    uint64_t AddressLimit;
};

/* The share of the smallest limit that a run takes by default, in percent:
** the rest stays for the page cache of the files the run reads and writes,
** the program itself and whatever else runs in the same group. */
constexpr unsigned DefaultBudgetPercent = 50;

/* The smallest budget a run is given, whatever it asks for. */
constexpr uint64_t MinimumBudget = (uint64_t)1 << 16;

/* The sources of the running process. */
MemorySources MachineMemorySources(void);

/* The facts from the sources. */
MemoryFacts ReadMemoryFacts(const MemorySources &sources);

/* The default budget from the facts: DefaultBudgetPercent of the smallest of
** Available, GroupLimit and AddressLimit, at least MinimumBudget. */
uint64_t DefaultMemoryBudget(const MemoryFacts &facts);

/* The default budget of the running process. */
uint64_t MachineMemoryBudget(void);

/* The budget a run may really have: asked (0 = the default), unless it is
** above the limit of the control group or of the address space, where the
** kernel would end the run: then the default there, and *lowered is set. */
uint64_t BudgetWithinCaps(uint64_t asked, const MemoryFacts &facts, bool *lowered);

/* True when path lies on a file system held in memory (tmpfs, ramfs), whose
** files take the same memory as the run's tables. */
bool DirectoryHeldInMemory(const std::string &path);

/* Read SIZE as the sort tools' buffer size option takes it: digits, then at
** most one suffix (none = K). physicalTotal is what "%" is a share of. True
** with *bytes set, false when the text is no size, is 0, or does not fit
** 64 bits (also a percentage above 100). */
[[nodiscard]] bool ParseMemorySize(const char *text, uint64_t physicalTotal, uint64_t *bytes);

#endif
