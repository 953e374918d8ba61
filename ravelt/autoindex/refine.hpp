// Non-linear least-squares refinement of the diffraction parameters against
// indexed spots: REFINE (the REFIX kernel) and CELREF (the cell refinement of
// the interactive autoindexing). Both share one core: per cycle every spot is
// predicted through PREDPOS, the residuals in spindle angle (cos, sin) and
// detector position with their analytic derivatives fill normal equations in
// double precision for eleven right-hand sides (the real residuals and ten
// sets perturbed by a fixed pseudo-random sequence, restarted every cycle, so
// that standard deviations are reproducible), the detector origin is
// re-centred, and SYMSOLVD solves once for all eleven.
//
// Parameters (slot 1 .. 8 + free cell parameters): distance; detector
// rotations about the frame axes e1, e2, e3; beam turn about e1; crystal
// rotations about e1, e2, e3 (or, triclinic with mode/ic <= 5, the nine
// elements of A); the free reciprocal-cell parameters of the system code
// (1 triclinic, 2 monoclinic gamma, 3 monoclinic beta, 4 orthorhombic,
// 5 tetragonal, 6 rhombohedral, 7 hexagonal, 8 cubic).
// Parameter selection mode / ic 1 .. 7: 4 distance, orientation and cell;
// 5 orientation and cell only (slots 9 .. always free).
//
// Print nothing (CELREF's debug listing goes to `debug` when given).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>

#include "refix_helpers.hpp"

namespace rav::autoindex {

// REFIX: spots X, Y (tenths of a pixel), PHI (hundredths of a degree) and
// indices, re-indexed by `card`; axis the spindle; ics the system code 1 .. 8;
// orgx, orgy (pixels), dist, s0, ed (columns X axis, Y axis, normal), u
// (laboratory rotation, A = U B), cell (reciprocal cell, 1/Angstrom, degrees)
// in/out. qual: orientation s.d. (degrees; 0 in the full-matrix form);
// cellsd: s.d. of the direct cell. rmsphi / rmspos: in expected errors (0.1
// degree, 1 pixel when not positive), out r.m.s. residuals.
// ier: spots used (> 0); 0 too few spots; -1 pixel size; -2 distance or
// detector axes; -3 cell; -4 no frame; -5 orientation; -6 ncyc outside
// 1 .. 10; -7 singular card; -8 the solver solved nothing or a shift was not
// finite.
void REFINE(int ncyc, const Card& card, int nspot, std::span<const std::int16_t> ih,
            std::span<const std::int16_t> ik, std::span<const std::int16_t> il,
            std::span<const std::int16_t> x, std::span<const std::int16_t> y,
            std::span<const std::int16_t> phi, const V3& axis, int& mode, int ics, float qx,
            float& orgx, float& orgy, float& dist, V3& s0, M3& ed, M3& u, C6& cell, float& qual,
            C6& cellsd, float& rmsphi, float& rmspos, int& ier);

// Interactive autoindexing: as REFINE with 32-bit spot records, and from
// cycle 3 on spots whose position residual exceeds sigcut x sdxy (of the
// previous cycle) are flagged bad (indices 0 0 0, nbad + 1).
// ierr: spots used (> 0); 0 too few spots or all flagged bad; -1 rast; -2
// xtd = 0, orientation degenerate on entry, or detector axes after an update;
// -3 cell; -4 no frame; -5 detector axes degenerate on entry or orientation
// after an update; -6 ncycle; -7 singular card; -8 as REFINE.
void CELREF(int ncycle, const Card& reidx0, int nref, std::span<std::int16_t> ih,
            std::span<std::int16_t> ik, std::span<std::int16_t> il, std::span<const std::int32_t> ix,
            std::span<const std::int32_t> iy, std::span<const std::int32_t> iphi, const V3& achse,
            int& ic, int ics, float rast, float& orgx, float& orgy, float& xtd, V3& s0l, M3& ed,
            M3& ug, C6& rcell, float& sdu, C6& sdcell, float& sdphi, float& sdxy, float sigcut,
            int& nbad, int& ierr, std::ostream* debug = nullptr);

// CELREF's parameter block as its debug listing shows it (a line of '-'
// before, '=' after): the arguments in order, with the direct cell of rcell.
void CELREF_BLOCK(std::ostream& o, int ncycle, const Card& reidx0, int nref, const V3& achse, int ic,
                  int ics, float rast, float orgx, float orgy, float xtd, const V3& s0l, const M3& ed,
                  const M3& ug, const C6& rcell, float sdu, const C6& sdcell, float sdphi, float sdxy,
                  int ierr);

}  // namespace rav::autoindex
