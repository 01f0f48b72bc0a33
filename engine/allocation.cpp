/*
** The engine's one allocator and its failure seam.
*/
#include "engine/allocation.h"

#include <cstdlib>

/* Allocations counted since the seam was last set, and the one to fail. */
static uint64_t AllocationsMade;
static uint64_t AllocationToFail;

void *EngineAllocate(size_t count, size_t size) {
    AllocationsMade++;
    if (AllocationToFail != 0 && AllocationsMade == AllocationToFail)
        return nullptr;
    return count == 0 || size == 0 ? calloc(1, 1) : calloc(count, size);
}

void FailEngineAllocation(uint64_t n) {
    AllocationsMade = 0;
    AllocationToFail = n;
}

uint64_t EngineAllocationCount(void) {
    return AllocationsMade;
}
