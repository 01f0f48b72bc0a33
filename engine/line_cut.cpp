/*
** The cut of a text file's bytes into stretches (see line_cut.h).
*/
#include "engine/line_cut.h"

#include <algorithm>

int CutStretches(const unsigned char *data, uint64_t size, int kind, uint64_t minBytes,
                 int maxStretches, uint64_t *cuts) {
    uint64_t wanted = size / std::max<uint64_t>(minBytes, 1);
    wanted = std::max<uint64_t>(1, std::min<uint64_t>(wanted, (uint64_t)std::max(maxStretches, 1)));
    int n = 0;
    cuts[0] = 0;
    uint64_t begin = 0;
    for (uint64_t c = 1; c < wanted; c++) {
        // Starting no earlier than begin keeps the cuts rising when one long line has already run
        // past this target.
        uint64_t q = std::max(size / wanted * c, begin);
        while (q < size && !FreshLineEndAt(data, q, kind))
            q++;
        // A line end on the last byte makes no cut, which would leave an empty final stretch; size
        // closes the last one.
        if (q + 1 >= size)
            break;
        cuts[++n] = q + 1;
        begin = q + 1;
    }
    cuts[++n] = size;
    return n;
}
