// The image's spot-coordinate list for the neighbour masks of PROCESS
// (MASKIT per profile area, MASKONE per reflection with SEPARATION CLOSE).
// With SEPARATION CLOSE the list goes through the coordinate file COORDS:
// the file the logical name COORDS assigns, else a private temporary in the
// working directory (two runs in one directory never share it).
//
// How to use (per image, after the positional refinement, before the
// measurement sort, which GENSORT's coordinate modes would overwrite):
//   const CoordList* c = image_coords(p);   // PROCESS: ProcessArgs::coords = c
#pragma once

#include "maskone.hpp"
#include "scratch.hpp"

namespace rav::core {
struct Program;
}
namespace rav::geometry {
struct SortList;
}

namespace rav::integrate {

// The run's coordinate file and the list of the current image.
struct SpotCoords {
  ScratchFile file;  // COORDS (opened when first written)
  CoordList list;
};

// GENSORT's coordinate list (0.01 mm, rising X): mode -2 with SEPARATION
// CLOSE (overlapped reflections kept), written to COORDS and read back from
// it; mode -1 otherwise, taken from memory. Null when no reflection was
// chosen.
const CoordList* image_coords(rav::core::Program& p);

// Writes the first n entries of a sorted list as COORDS's two records
// (the file opened first when it is not) and rewinds the file.
void write_sorted_coords(rav::core::Program& p, const geometry::SortList& sl, int n);

}  // namespace rav::integrate
