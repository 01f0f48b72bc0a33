/*
** The engine's one allocator and its failure seam.
*/
#include "engine/allocation.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

/* Allocations counted since the seam was last set, and the one to fail. */
static uint64_t AllocationsMade;
static uint64_t AllocationToFail;

/* Tables from this size on ask for huge pages: the sort reads and writes
** them at random, and huge pages spare most of the page faults of their
** first touch and of the address translations after. */
static const size_t HugeTableBytes = (size_t)8 << 20;
static const uintptr_t HugePageBytes = (uintptr_t)2 << 20;

void *EngineAllocate(size_t count, size_t size) {
    AllocationsMade++;
    if (AllocationToFail != 0 && AllocationsMade == AllocationToFail)
        return nullptr;
    if (count == 0 || size == 0)
        return calloc(1, 1);
    void *table = calloc(count, size);
    if (table != nullptr && count >= HugeTableBytes / size) {
        /* A hint only: the whole huge pages inside the table, before any is touched. */
        const uintptr_t from = ((uintptr_t)table + HugePageBytes - 1) & ~(HugePageBytes - 1);
        const uintptr_t to = ((uintptr_t)table + count * size) & ~(HugePageBytes - 1);
        if (to > from)
            madvise((void *)from, to - from, MADV_HUGEPAGE);
    }
    return table;
}

void FailEngineAllocation(uint64_t n) {
    AllocationsMade = 0;
    AllocationToFail = n;
}

uint64_t EngineAllocationCount(void) {
    return AllocationsMade;
}
