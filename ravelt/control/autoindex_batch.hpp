// The batch autoindexing of the AUTOINDEX keyword (AUTOINDEX IMAGES ...
// NODISPLAY): spots are searched on each listed image (SPOTSRCH, with the
// threshold raised when too many are found), the first image sizes the
// measurement box and separation (SPOTSIZE), the spot file IDENT.spt is
// written (WRSPOTS) and REFIX indexes it (INDEXREFIX), leaving the new
// orientation matrix and the matrix file named by NEWMAT. Any failure ends
// the run through STOPRUN. It is a step of the run set-up: it reads the
// run's image list and keyword values, and calls the spot search
// (ravelt/geometry) and the autoindexing (ravelt/autoindex) below.
#pragma once

namespace rav::core {
struct Program;
}

namespace rav::control {

// True when AUTOINDEX asked for batch autoindexing in this input.
bool batch_autoindex_requested(rav::core::Program& p);

// Runs it on the set-up geometry of the run (called by the run set-up).
void AUTOINDEX_BATCH(rav::core::Program& p);

}  // namespace rav::control
