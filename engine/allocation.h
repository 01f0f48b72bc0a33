/*
** Every allocation of a sort run goes through EngineAllocate, so that a test
** can make any one of them fail and prove that the run then says so, frees
** what it had and leaves the output as it was.
*/
#ifndef TOVEL_ENGINE_ALLOCATION_H
#define TOVEL_ENGINE_ALLOCATION_H

#include <cstddef>
#include <cstdint>

/* count x size bytes, zero-filled, or null; a request for 0 bytes still
** yields a block of its own. Release with free(). */
void *EngineAllocate(size_t count, size_t size);

/* Test seam: make allocation number n (1 for the first from now on) fail, or
** none with 0. The counting starts afresh with every call. */
void FailEngineAllocation(uint64_t n);
/* The allocations made since the last FailEngineAllocation call. */
uint64_t EngineAllocationCount(void);

#endif
