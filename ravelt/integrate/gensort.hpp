// GENSORT: the measurement sort. From the pack FINDPACK loaded
// (ravelt/geometry/generate.hpp) it chooses the reflections one step of the
// image loop needs, turns them into pixel positions, drops those whose box
// leaves the scanned area and sorts them by the slow (record) pixel. The
// coordinate modes also give the neighbour masks their list (COORDS,
// coords.hpp).
#pragma once

namespace rav::core {
struct Program;
}

namespace rav::integrate {

// GENSORT(mode, allfilm, limit, vlimit, nout, addpart, ptmin, last): builds
// p.block<geometry::SortList>(). Modes: -2 the list in scanner units, also written to
// the file COORDS (overlapped and too-wide reflections kept); -1 scanner
// units (too-wide kept); 0 fulls outside the central square (|X|, |Y| below
// `limit` are inside); 1 the measurement list (NPARTEND counts continuing
// partials with addpart); 2 all of NREF (too-wide kept); 3 partials up to
// the class limit set by ptmin, outside the central square; 4 and 5 the
// lists of added and summed partials (a partial continuing on the next
// image is entered twice unless `last`; 4 leaves out those that began on the
// previous image). Partials have negative entry numbers. Mode is set to 999
// when nothing was chosen (nout then unchanged).
void GENSORT(rav::core::Program& p, int& mode, int allfilm, int limit, float vlimit, int& nout,
             bool addpart, float ptmin, bool last);

}  // namespace rav::integrate
