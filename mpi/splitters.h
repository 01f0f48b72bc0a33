/*
** The splitters of an exchange: every rank's samples gathered on every rank,
** sorted, and P - 1 of them drawn evenly, so that rank d receives the
** records from splitter d - 1 up to splitter d. Shared by the in-memory
** exchange and the one of ranks that spill.
*/
#ifndef TOVEL_MPI_SPLITTERS_H
#define TOVEL_MPI_SPLITTERS_H

#include <mpi.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tovel_mpi {

/* mine: this rank's samples of sample bytes each; before orders two. With
** no samples at all every splitter is all 0xFF: every entry goes to the
** last rank. */
template <class Before>
std::vector<unsigned char> SplittersFromSamples(const std::vector<unsigned char> &mine,
                                                size_t sample, int ranks, Before before) {
    int bytes = (int)mine.size();
    std::vector<int> counts((size_t)ranks), places((size_t)ranks);
    MPI_Allgather(&bytes, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
    int total = 0;
    for (int r = 0; r < ranks; r++) {
        places[(size_t)r] = total;
        total += counts[(size_t)r];
    }
    /* One byte more: never a null buffer when nobody has a sample. */
    std::vector<unsigned char> all((size_t)total + 1);
    MPI_Allgatherv(mine.data(), bytes, MPI_BYTE, all.data(), counts.data(), places.data(), MPI_BYTE,
                   MPI_COMM_WORLD);
    const size_t samples = (size_t)total / sample;
    std::vector<const unsigned char *> sorted(samples);
    for (size_t k = 0; k < samples; k++)
        sorted[k] = &all[k * sample];
    std::sort(sorted.begin(), sorted.end(), before);
    std::vector<unsigned char> splitters((size_t)(ranks - 1) * sample, 0xFF);
    for (int d = 1; d < ranks && samples > 0; d++)
        memcpy(&splitters[(size_t)(d - 1) * sample], sorted[samples * (size_t)d / (size_t)ranks],
               sample);
    return splitters;
}

} // namespace tovel_mpi

#endif
