// POSTREFL: the post-refinement driver. It collects the observed fractions
// of partials recorded on two successive images, pools them over the last
// NADD images (one slot per image) and refines the missetting angles, the
// cell and the beam parameters with REFORT (pass 1 the angles, pass 2 all),
// leaving the shift measures the per-image loop tests.
//
//   postrefl_start_run(p);                 // first image of the post-refinement
//   postrefl_start_image(p);               // each image
//   POSTREFL(p, rec, I, sd, bg, h, k, l);  // each measured part (two calls per pair)
//   add_fraction(p, h, k, l, frac, phi);   // or a fraction formed elsewhere
//   const PostrefOut& r = postrefl_refine(p, image);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "crystal.hpp"
#include "refort.hpp"

namespace rav::core {
struct Program;
}

namespace rav::geometry {

inline constexpr int MAXPROBS = 10000;  // observations of one image
inline constexpr int MAXPOOL = 6000;    // pooled observations over the images

struct PostrefOut {
  bool refined = false;          // a refinement was made (enough observations)
  bool cell_refined = false;     // the cell took part (NADD images collected)
  bool cell_held = false;        // ... but not kept (a lone image measured with a far wider width)
  int nref = 0;                  // observations used in the last pass
  float resid = 0;               // rms residual, degrees
  float eta = 0, divh = 0, divv = 0;  // refined full widths (radians)
  float rlpsig = 0;              // the lattice point's own extent as refined (1/wavelength units)
  std::array<float, 3> shift{}, sd{};  // missetting shifts and SDs (degrees)
  float cellshift = 0;           // largest |shift| / SD of a refined cell parameter
  float cellfrac = 0;            // largest |shift| / value
  std::array<float, 6> cell_relsd{};  // lengths: SD / value; angles: SD (degrees)
  bool few = false;              // fewer than 30 observations per cell parameter
  // the widest ratio, over the pool's reflections, of the rocking curves the
  // next images are predicted with to those this image was
  double width_growth = 1.0;
};

// The missetting angles of the pooled images as last refined (DELPHIV), one
// entry per slot of the pool. Without FIXED each image's angles are refined
// with every later image of the pool, so a slot holds the latest values.
struct PooledAngles {
  std::vector<int> image;                      // the slot's image (0: none yet)
  std::vector<std::array<float, 3>> miss, sd;  // angles and their SDs (degrees)
  // the slot's angles came out of a refinement (else they are those the
  // image was measured with: an image without pairs, or with too few
  // reflections for angles of its own)
  std::vector<unsigned char> refined;
  void assign(int nslot);
};
// The angles stored for `image`. An image without a slot of its own (the
// first of a run or segment: its fractions with the next image are pooled
// as that image's) takes those of the nearest later image of the pool.
// False when the pool holds neither.
bool pooled_missets(const PooledAngles& a, int image, std::array<float, 3>& miss,
                    std::array<float, 3>& sd);

// The angles an image of the first group starts from when the group is
// measured again (and the matrix file's for its first image): its own
// refined ones, else those of the nearest image of the pool whose angles
// were refined (the later one of two as near). An image the refinement
// never gave angles of its own (a finely sliced run's first images, with
// too few partials over two images) would otherwise be measured again with
// the angles of its first measurement. As pooled_missets when no slot's
// angles were refined.
bool refined_missets(const PooledAngles& a, int image, std::array<float, 3>& miss,
                     std::array<float, 3>& sd);

// The relative exposure of the two images on either side of an image
// boundary, as the fractions measured across it show it: the second image's
// Bragg intensities against the first's, ln(K2 / K1) = a + b (d*^2 - ref)
// (a change of scale and of B between the two images; d*^2 in wavelength
// units, so that B2 - B1 = -2 lambda^2 b). A partial recorded as f and 1 - f
// of its intensity on the two images is measured as the fraction f' with
// logit f' = logit f - ln(K2 / K1).
struct BoundaryExposure {
  int image = 0;  // the image the boundary's fractions are pooled as (by_boundary: the boundary's number)
  double a = 0.0, b = 0.0, ref = 0.0;
  double sdb = 0.0;  // the standard deviation of b
  double sda = 0.0;  // the standard deviation of a
  double shift(double dst2) const { return a + b * (dst2 - ref); }
};

struct PostrefState {
  // the image
  struct Obs {
    PostrefObs o;
    int i1 = 0, itot = 0;
    float bgratio = 0;
  };
  std::vector<Obs> image;
  bool overflow = false;
  int pending = 0, pending_i = 0, pending_sd = 0;
  float pending_bg = 0;
  int rej_sd = 0, rej_ratio = 0;
  Cell cell_start{};
  // the run
  std::vector<std::vector<PostrefObs>> slots;  // NADD slots, filled cyclically
  PooledAngles angles;                         // missetting angles of each slot's image
  int counter = 0, last_image = -1;
  std::vector<std::pair<int, float>> ratio_table;  // (image, RATIO), at most 19
  PostrefOut out;
  // every post-refined image of the run so far, for the run's cell: its
  // pooled observations and its angles as last refined, with their SDs
  // (degrees; 0 until the image's angles have been refined)
  struct RunImage {
    int image = 0;
    std::vector<PostrefObs> obs;
    std::array<float, 3> miss{};
    std::array<float, 3> sd{};
  };
  std::vector<RunImage> run;
  // the exposure ratio of each post-refined image's boundary as last
  // estimated (by image), by which its fractions are corrected
  std::vector<BoundaryExposure> exposure;
  // the last estimate's changes of scale and of B from boundary to boundary
  // about their means: their mean squares over their variances (-1: no
  // estimate; a run of steady exposure gives about 1 to 3)
  std::array<float, 2> exposure_chi2{-1.0f, -1.0f};
  // and their changes of scale at d* 0 (each boundary's ratio with its own
  // change of B taken out) judged alike: a run of steady exposure whose B
  // changes (as radiation damage changes it) gives about 1 (-1: none)
  float exposure_scale0_chi2 = -1.0f;
  // the last cell refined from the run so far with one orientation, where
  // the next such refinement starts: cell, common angles, beam and the
  // rejection limit it ended with (degrees)
  struct SoFar {
    bool valid = false;
    Cell cell{}, rcell{};
    Mat3 amat{}, bmat{}, gmat{};
    std::array<float, 3> miss{};
    RefortBeam beam;
    float rejlimit = 0.0f;
  };
  SoFar sofar;
  // the rocking widths refined so far in the run (mosaic spread and the
  // lattice point's extent), summed with the weight of each refinement
  // (the inverse variance of its mosaic spread), and their count
  double width_w = 0.0, width_eta = 0.0, width_rlp = 0.0;
  int width_n = 0;
  // the fractions span several images (partials over three or more images
  // serve the post-refinement): a pooled image holds fractions of several
  // boundaries, and the boundaries' exposures are told apart by where each
  // fraction was recorded (its phi), not by the image it was pooled as
  bool by_boundary = false;
};

// Whether the post-refinement holds cell parameter i (0..5: a, b, c, alpha,
// beta, gamma) fixed: fixed by the run set-up (CELLFIX, from POSTREF FIX
// and the defaults), or the whole cell kept at the autoindexing
// (Crystal::CELLFIXED).
bool postref_cell_fixed(const core::Program& p, std::size_t i);
// Sets to 0 (fixed) each independent constraint code (-1) of a parameter
// the post-refinement holds fixed.
void fix_cell_codes(const core::Program& p, std::array<int, 6>& lcon);

// ID -1: the run's pooled list cleared, then as for a new image.
void postrefl_start_run(core::Program& p);
// ID 0: a new image (the cell at its start copied, its list cleared).
void postrefl_start_image(core::Program& p);
// ID > 0: one measured part of a partial with reflection record `irec`.
// The first call keeps the part; a second call with the same record brings
// the total, and the fraction first/total is stored when both pass the
// I/sigma test and it lies within FRACMIN..FRACMAX.
void POSTREFL(core::Program& p, int irec, int intensity, int sd, float background, int h, int k,
              int l);
// Stores one observation of the current image (the tests above made).
// `sdfrac` is the fraction's standard error from the parts' SDs (0: unknown).
void add_fraction(core::Program& p, int h, int k, int l, float frac, float phi, int i1 = 0,
                  int itot = 0, float bgratio = 0.0f, float sdfrac = 0.0f);
// The standard error of f = I1 / (I1 + I2) from the SDs of the two parts.
float fraction_sd(double i1, double sd1, double i2, double sd2);
// The fraction a partial recorded before an image boundary, from the
// intensities a (before) and b (after) with their SDs, and the fraction the
// model puts there (fcalc). Kept (true, with frac and its error) when the
// whole set's intensity a + b holds SDFAC times its SD and the model's
// fraction lies within FRACMIN to FRACMAX; the measured fraction need only
// lie within kFracMeasuredEdge of 0 and 1. Else `weak` says which test
// failed (the set's I/sigma, or the fraction).
inline constexpr float kFracMeasuredEdge = 0.01f;
bool set_fraction(double a, double sda, double b, double sdb, float fcalc, float sdfac, float fracmin,
                  float fracmax, float& frac, float& sdfrac, bool& weak);
// ID -999: pools the image's observations and refines for image `image`.
// Too few data or singular equations end in the fatal stop (REFORT).
// When the pool refined the cell, the cell kept is then refined again from
// all the images post-refined so far (as postrefl_run_cell does, with at
// most about RUNCELL_POOLOBS observations; not in multi-segment runs), the
// pool's angles and beam kept; the shift tests take that cell's shift
// against the pool's SDs, and cell_relsd holds its own SDs.
// An image alone in the run so far (the first of a run of one-image pools)
// keeps the cell it started with (cell_held; the log says so and lists that
// cell) when the refined rocking width is less than 0.8 of the one it was
// measured with: a far wider width counts most of its two-image partials as
// three-image ones, and the few left do not fix the cell. Its angles and
// beam are kept.
const PostrefOut& postrefl_refine(core::Program& p, int image);

// What the run's cell refinement did.
struct RunCellOut {
  bool refined = false;
  bool one_orientation = false;  // one set of angles for the run (FIXED, or the images' within the limit)
  bool held = false;             // in the run: one orientation's cell kept against the own angles' one
  float spread = 0;              // largest range of a missetting angle over the images (degrees)
  float scatter = -1;            // their largest mean square about the mean in SDs (-1: not every image has SDs)
  int nimages = 0, nobs = 0, nused = 0;
  std::array<float, 6> cell{}, relsd{};  // the cell; SDs as in PostrefOut::cell_relsd
};
// The cell of the run: the cell is constant over a run, so at its end it is
// refined from the observations of all its post-refined images, the beam
// parameters refined in common. The orientation is one set of angles for
// the run with FIXED, or when the angles the pools refined for the images
// stay over the run within a quarter of the half widths of mosaic spread
// plus divergence (the limit of the end-of-run slippage warning); otherwise
// each image has its own angles about Y and Z (then at most RUNCELL_IMAGES
// images). The images are spread evenly over the run, about RUNCELL_MAXOBS
// observations at most. The log gets the cell as a "Real cell parameters"
// line with its SDs.
// Only the cell is kept; the missetting angles and the beam stay as the last
// pool refined them. Nothing is done when the last pool already held every
// image, or with fewer observations than POSTREF NREF. `one` refines the
// run with one orientation whatever the angles' spread.
RunCellOut postrefl_run_cell(core::Program& p, bool one = false);
inline constexpr int RUNCELL_IMAGES = 30;
// Observations (about) of the cell refined from the run so far at each pool.
inline constexpr std::size_t RUNCELL_POOLOBS = 3000;
inline constexpr std::size_t RUNCELL_MAXOBS = 60000;

}  // namespace rav::geometry
