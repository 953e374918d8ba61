// Predicted lists outside the per-image generation and spatial overlaps:
// OVERLAP marks reflections whose spots would touch on the detector and
// lists the overlapped partials cut by the start of the image (HKLPOVL);
// SECTSEL keeps an angular sector; NEWLIST rebuilds the list for the
// automatic matching with trial missets; PREDDSP predicts for the display.
#pragma once

#include "blocks.hpp"

namespace rav::core {
struct Program;
}

namespace rav::geometry {

// Marks overlaps in p.block<RefList>() (IR = 2) and refills p.block<OverlapList>().
// Two spots overlap when the second lies inside the ellipse of semi-axes
// MINDTX, MINDTY (ScanPar) around the first. More than MAXOVL listed
// partials is fatal.
void OVERLAP(rav::core::Program& p);

// Marks (IR = 5) the first n entries outside the sector of half-width w
// about angle c (degrees); returns the number marked in m.
void SECTSEL(rav::core::Program& p, float c, float w, int n, int& m);

// The list for a trial step of the automatic matching: step and rotation
// angle phi in degrees, the PSI missets (degrees), resolution (Angstrom),
// divergence mode 0..6. A full list stops the program.
void NEWLIST(rav::core::Program& p, float step, const Vec3& psi, float phi, float resolution,
             int divmode);

// The display's resolution at a display position (Angstrom) for the
// distance (mm), swing (degrees) and wavelength.
using ResradFn = float (*)(float x, float y, float distance_mm, float twotheta, float wavelength);

// Predicts for the display (width x height display pixels). err = -1 when
// the list overflows (the overlap search is then skipped).
void PREDDSP(rav::core::Program& p, int unused, int& err, int width, int height, ResradFn resrad);

}  // namespace rav::geometry
