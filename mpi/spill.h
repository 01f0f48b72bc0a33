/*
** tovel-mpi past the ranks' memory (spill.cpp): every rank sorts within its
** own budget, with its runs on its own temporary disk. The steps match the
** sort in memory's, one for one, and every one ends with the ranks agreeing
** on its outcome. Internal to mpi/.
*/
#ifndef TOVEL_MPI_SPILL_H
#define TOVEL_MPI_SPILL_H

#include "mpi/rank_share.h"

namespace tovel_mpi {

/* The rank's records, its input, its sorter, and the splitters. */
RankOutcome AllocateSpill(void);
/* The rank's records read in chunks and sent to the ranks whose ranges hold
** them; what it receives goes to its disk as runs. */
RankOutcome BuildSpill(void);
/* Rank 0 receives every group's figures, in group order. */
RankOutcome SortSpill(std::vector<GroupResult> &results);
/* The rank's runs merged until one merge can take them all. */
RankOutcome MergeSpill(void);
/* The rank's range at its offset in the output's temporary file; the
** merge's comparison count to rank 0's *compares. */
RankOutcome WriteSpill(uint64_t *compares);
/* Where this rank's runs go: the request's directory, else this rank's
** TMPDIR, else the output's directory, as tovel's go; as the messages name
** it (asNamed) or as the rank opens it. */
const char *SpillTemporaryDirectory(bool asNamed = false);
/* Everything the run past the memory took, given back; safe at any time. */
void ReleaseSpill(void);

} // namespace tovel_mpi

#endif
