// FIDUS: the fiducial marks and the direct beam of a scanned film. Up to
// three fiducial marks (small exposed spots at known places relative to the
// film centre) give the film centre in scanner coordinates and the film's
// rotation on the scanner; the shadow of the direct beam, searched about the
// camera constants, gives new camera constants CCX, CCY (beam minus film
// centre).
//
// Coordinates: stripes are the image's records (1..NREC, scanner X), pixels
// the positions within a record (1..IYLEN, scanner Y); scanner positions are
// in 10-micrometre units, pixel = position x P (P = 0.01 / PIXEL pixels per
// 10 micrometres), pixel n centred on n / P.
//
// A mark is a run of pixels at or above the threshold in consecutive
// stripes, found from the side of its box away from the film centre: a run
// counts when it is wider than one pixel and at most 7.5 mm wide and, once
// the mark has begun, when it overlaps the previous stripe's run; the mark
// ends at the first stripe without such a run and is accepted with at least
// 32 / Q^2 points (Q = 40 PIXEL, the pixel in 25-micrometre units) unless it
// began on the box's first stripe. Its place is the centroid weighted by the
// pixel values. When nothing is found the box is searched once more at its
// mean plus five standard deviations, if that is below the threshold.
//
// How to use (per image, with the film constants of the run set up):
//   int nfound = 0, thresh = p.block<core::RunDerived>().FIDBEAMTHRESH;
//   FIDUS(p, nfound, thresh, print_table);
#pragma once

#include <optional>

namespace rav::core {
struct Program;
}
namespace rav::images {
struct PEL;
}

namespace rav::geometry {

// A search box: stripes X1..X2 and pixels Y1..Y2 (inclusive, 1-based),
// scanned in increasing stripe order when XUP is set (else decreasing), and
// likewise for the pixels of each stripe.
struct MarkBox {
  int X1 = 0, X2 = 0, Y1 = 0, Y2 = 0;
  bool XUP = true, YUP = true;
};

// The result of one search of a box.
struct MarkFound {
  double X = 0, Y = 0;  // centroid (stripe, pixel), weighted by the pixel values
  int NPOINTS = 0;      // pixels in the mark
};
struct MarkSearch {
  std::optional<MarkFound> mark;
  double MEAN = 0,
         SIGMA = 0;  // of the box's pixels scanned (SIGMA 0 when the variance is not positive)
};

// Searches the box of the image in slot 1 of `pel` (the box must lie in the
// image) for the first mark from its starting side.
MarkSearch find_mark(const images::PEL& pel, const MarkBox& box, int threshold, double Q);

// Searches the fiducial marks (NFID of them; 0 counts as 1) and, with a beam
// box (FIDBEAMHALF not 0), the direct beam of the current image. With every
// fiducial found the film centre XCENF, YCENF comes from fiducials 1 and 3
// and OMEGAF from 2 and 3 (three marks needed); a found beam sets CCX, CCY
// of film A. NFOUND is the number of fiducials found; ITHRESH comes back
// as it went in. A fiducial box outside the image is fatal (NREJECT counts
// the image); a beam box is clipped to the image, and a beam box wholly
// outside it is reported and not searched. `print_table`: PRINT FIDUCIALS.
void FIDUS(rav::core::Program& p, int& NFOUND, int& ITHRESH, bool print_table);

}  // namespace rav::geometry
