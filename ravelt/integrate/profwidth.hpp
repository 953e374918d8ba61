// The widths of the standard profiles across the detector. Spots widen
// with their distance R from the direct beam, mainly along the arc about
// the beam (a mosaic block's tilt moves its spot along that arc by an angle
// proportional to the tilt, so by a distance proportional to R), so a
// profile formed from the spots of an area is too narrow for the spots
// beyond its centre and too broad for those inside it, most of all at the
// corners of the detector, whose spots take profiles mixed from further in.
//
// After each forming the profiles' second moments along the arc
// (tangential) and along the radius are fitted, area by area, by a variance
// model  V = a + c R^2  in the R^2 of each area's profile spots
// (intensity-weighted mean). Each area's profile then serves a spot at R
// stretched about its centroid, along the area's radius and arc, to the
// model's widths at R, conserving its volume, and turned from the area's
// direction about the beam to the spot's (its arc onto the spot's arc):
// from a ladder of copies at R^2 = r2 + j step (each step widens the
// tangential variance by about 12 %) for each sector of directions about
// the beam, made at their first use in the forming, two neighbouring copies
// of the spot's sector blended so that the blend's variances are the
// model's at the spot's R^2 (both are linear in R^2).
#pragma once

#include <array>
#include <memory>
#include <algorithm>
#include <vector>

#include "limits.hpp"
#include "profstore.hpp"

namespace rav::integrate {

struct ProfileWidths {
  static constexpr int kLow = -12, kHigh = 12;  // the ladder's steps
  static constexpr int kLevels = kHigh - kLow + 1;
  bool ok = false;        // a model fitted from the last forming
  float xb = 0, yb = 0;   // direct beam, pixels
  float at = 0, ct = 0;   // tangential variance at + ct R^2 (pixels^2)
  float ar = 0, cr = 0;   // radial variance ar + cr R^2
  std::array<float, NPROFSLOTS + 1> r2{};        // each area's profile R^2 (0: none)
  std::array<float, NPROFSLOTS + 1> vt{}, vr{};  // measured variances
  std::array<float, NPROFSLOTS + 1> rx{}, ry{};  // unit direction of the area from the beam
  std::array<float, NPROFSLOTS + 1> cp{}, cq{};  // the profile's peak centroid in its box
  std::array<float, NPROFSLOTS + 1> step{};      // R^2 per ladder step (0: the profile as it is)
  // The same lines fitted to the areas of every forming of the run so far
  // (their R^2, variances and weights kept in `pool`): the share of a spot
  // its region holds is taken from them, as one forming's lines move from
  // forming to forming by more than the spots' shapes do (most on weak
  // runs, whose profiles are noisy). The pool is emptied when a run starts
  // and when the beam or the detector distance (by more than kPoolDistance
  // of itself) moves.
  static constexpr float kPoolDistance = 0.02f;
  bool pooled_ok = false;
  float pat = 0, pct = 0, par = 0, pcr = 0;
  float pool_xb = -1, pool_yb = -1, pool_dist = 0;
  std::vector<float> pool_r2, pool_vt, pool_vr, pool_w;  // the pooled points, as the line fits take them
  // Adds one forming's points and fits the pooled lines.
  void add_to_pool(const float* x, const float* vt, const float* vr, const float* wt, int n, float dist);
  // Empties the pool (a run starts: the formings of an earlier run, or of
  // an image measured before it, are not its own).
  void clear_pool() {
    pool_r2.clear(), pool_vt.clear(), pool_vr.clear(), pool_w.clear();
    pooled_ok = false;
    pool_xb = pool_yb = -1, pool_dist = 0;
  }
  // The ladders' copies by [area][sector][level], MAXBOX floats each, made
  // at their first use (room kept from forming to forming), and which are
  // made in this forming. A copy is turned to the radius of its sector
  // (kSectors about the beam) and stretched along it: a spot takes the
  // copies of its own.
  static constexpr int kSectors = 16;
  std::vector<std::unique_ptr<std::array<float, MAXBOX>>> copies =
      std::vector<std::unique_ptr<std::array<float, MAXBOX>>>(static_cast<std::size_t>(NPROFSLOTS + 1) * kSectors *
                                                              kLevels);
  std::vector<char> made = std::vector<char>(copies.size(), 0);
  // Level j of area k in sector `sector`, made now if it is not
  // yet; `prof` the area's profile (nx by ny); `scratch` (nx + 4) * (ny + 4)
  // floats.
  const float* level(int k, int sector, int j, const int* prof, int nx, int ny, float* scratch);
  // The sector of the direction (dx, dy) from the beam.
  static int sector_of(float dx, float dy);
};

// Second moments of a profile (box order, X slowest: index (p + nx/2) * ny
// + q + ny/2) over its peak pixels (mask > 0) of positive value, about its
// centroid, along the unit radial direction (rx, ry) and perpendicular to it.
struct ProfileMoments {
  bool ok = false;
  float cp = 0, cq = 0;  // centroid offsets from the box centre
  float vr = 0, vt = 0;  // radial and tangential variances
};
ProfileMoments profile_moments(const int* prof, int nx, int ny, const int* mask, float rx, float ry);

// Weighted least-squares line v = a + c x through n points (weights w > 0);
// false without two distinct x. With c_se, the slope's standard error from
// the points' weighted scatter about the line (n - 2 degrees of freedom;
// infinite with fewer than three points).
bool fit_width_line(const float* x, const float* v, const float* w, int n, float& a, float& c, float* c_se = nullptr);

// The radial and tangential stretch factors from a profile whose spots had
// R^2 `src_r2` to R^2 `spot_r2`; false where the model has no positive
// widths there. A profile is not made narrower than kShrinkFloor (pixels^2)
// in either direction: a spot of less than a pixel is too coarsely sampled
// for its profile to be narrowed by resampling.
inline constexpr float kShrinkFloor = 1.0f;
// A radial width line whose slope lies within this many of its standard
// errors of zero is taken as constant (fit_widths).
inline constexpr float kRadialSlopeSds = 2.0f;
bool width_factors(const ProfileWidths& w, float src_r2, float spot_r2, float& sr, float& st);

// The profile `src` (nx by ny) mapped into `out` about the point (cp, cq)
// of its box: turned from its radial direction (ax, ay) to the unit
// direction (rx, ry), and stretched by sr along (rx, ry) and st across it.
// Resampled by cubic convolution (which keeps the second moments: no
// smoothing); the volume is conserved. `scratch` holds (nx + 4) * (ny + 4)
// floats.
void STRETCHPROF(const int* src, float* out, int nx, int ny, float cp, float cq, float ax, float ay, float rx,
                 float ry, float sr, float st, float* scratch);

// A profile (box order) moved by (dp, dq) pixels, resampled by cubic
// convolution as STRETCHPROF does (its sum and second moments kept, beyond
// what leaves the box), rounded to the nearest integer; ny at most
// kStretchMaxSide. `scratch` holds nx * ny floats.
void SHIFTPROF(const int* src, int* out, int nx, int ny, float dp, float dq, float* scratch);
inline constexpr float kShiftReach = 8.0f;  // the largest shift SHIFTPROF takes (pixels)

// A spot's profile stretched to its width can reach beyond the peak region
// its area's profile was optimised for. The fit gives the profile's peak
// share of the spot, so it is taken to the whole by the share the stretch
// moved out of the peak region: the area's own profile `own` (turned to
// the spot's direction as the spot's sources are, at its own width, so
// that the resampling's own blur cancels) and the spot's `spot` (nx by
// ny, box order) are judged over the same mask, each
// share taken of the profile's sum within kWholeReach pixels of the peak
// region (a profile's box also holds its spots' neighbours, whose share
// follows the lattice, not the spot's width). The factor is lowered by
// kWholeNoise times the error the profiles' own noise puts on it (from the
// median |value| of the pixels beyond that reach), so that a weak run's
// noisy profiles do not pass for a loss. 1 where the stretch kept or
// gained peak share, at most kStretchMaxWhole.
inline constexpr double kStretchMaxWhole = 1.5;
// Whether the model's widths at R^2 `spot_r2` span more than at `src_r2`
// (the product of the tangential and radial variances, both positive).
inline bool wider_than(const ProfileWidths& w, float src_r2, float spot_r2) {
  const float vt0 = w.at + w.ct * src_r2, vr0 = w.ar + w.cr * src_r2;
  const float vt1 = w.at + w.ct * spot_r2, vr1 = w.ar + w.cr * spot_r2;
  return vt0 > 0.0f && vr0 > 0.0f && vt1 > 0.0f && vr1 > 0.0f && vt1 * vr1 > vt0 * vr0;
}
inline constexpr int kWholeReach = 3;
inline constexpr double kWholeNoise = 2.0;
template <typename T>  // int (a profile) or float (a ladder's copy)
double stretched_whole(const T* own, const int* spot, const int* mask, int nx, int ny);
// The same with the pixels within kWholeReach of the peak region given
// (`near`, from near_peak_region of the same mask): a caller that judges
// many spots of one area makes it once.
template <typename T>
double stretched_whole(const T* own, const int* spot, const int* mask, const unsigned char* near, int nx, int ny);
// Marks in `near` (nx * ny, at most MAXBOX) the pixels within kWholeReach
// pixels (Chebyshev distance) of the mask's peak region.
void near_peak_region(const int* mask, int nx, int ny, unsigned char* near);

// The summation of a stretched spot over its peak region misses the share
// of the spot the stretch moved out of it, and that share raises the
// background beside it. The spot's widened peak region: marks in `region`
// (nx * ny: 1 the region, else 0) the peak pixels of `mask` (> 0) and, of
// the pixels within kWholeReach of them (`near`) that are background in
// `mask` (< 0), those where the spot's stretched profile `spot` is largest,
// until the region holds `whole` (the factor stretched_whole found) times
// the profile's sum over the peak pixels, so that it holds the share of the
// spot the peak region holds of an unstretched one. Returns the pixels
// added (0 where `whole` is 1 or none are near).
int widened_peak_region(const int* spot, const int* mask, const unsigned char* near, int nx, int ny, double whole,
                        int* region);

// The share of a spot a region holds, from a model of its shape: an
// elliptical normal density of variance vr along the unit radial direction
// (rx, ry) and vt across it, centred at (cp, cq) of the box (nx by ny, box
// order), normalised over the whole plane (what falls beyond the box is
// lost too), summed over the region: `region` (1 in) when given, else the
// peak pixels of `mask` (> 0). (The spot's tail also raises the plane
// fitted under it, but by how much depends on the background's rejection
// of the tail's pixels and on the fit, which models the tail: it is left
// out.)
double gaussian_kept_share(float vr, float vt, float rx, float ry, float cp, float cq, const int* mask,
                           const int* region, int nx, int ny);
// The same for a spot at (dx, dy) pixels from the beam, at the pooled
// lines' widths there (each at least kShareMinVar); 1 where there are none.
inline constexpr float kShareMinVar = 0.25f;
double model_kept_share(const ProfileWidths& w, float dx, float dy, float cp, float cq, const int* mask,
                        const int* region, int nx, int ny);
// The same for a part whose spot slides over the image from (p0, q0) to
// (p1, q1) pixels of the box (its offsets from the predicted position at
// the start and the end of the image's stretch of its passage): the share
// kept averaged over points along that track, at most kShareTrackStep
// pixels apart.
inline constexpr float kShareTrackStep = 0.5f;
double model_track_kept_share(const ProfileWidths& w, float dx, float dy, float cp, float cq, float p0, float q0,
                              float p1, float q1, const int* mask, const int* region, int nx, int ny);
// The largest factor a spot is taken to its whole by from the modelled share.
inline constexpr double kShareMaxWhole = 1.5;
// The factor that takes a spot to its whole from the share of it kept
// (1 where none is kept: no model there).
inline double whole_from_kept(double kept) { return kept > 0.0 ? std::clamp(1.0 / kept, 1.0, kShareMaxWhole) : 1.0; }

inline constexpr int kStretchMaxSide = 41;  // the largest box side stretched
// Where GETPROF takes the spot's sources from their ladders: the model and
// the spot's pixel position.
struct WidthAt {
  ProfileWidths* w = nullptr;
  float X = 0, Y = 0;
  float* scratch = nullptr;  // (kStretchMaxSide + 4)^2 floats
};

}  // namespace rav::integrate
