// The summation of a partial's part whose spot slides across its box while
// the image is recorded (a part near the spindle: its spot moves along the
// arc about the beam as the crystal turns). The box's compact peak region
// holds only the stretch of the track near the predicted position; the
// track's region is the peak region joined with its copies moved along the
// straight track from the spot's position at the start of the image's
// stretch of the passage to its position at the end.
//
// How to use:
//   TrackSum t;
//   if (TRACKSUM(box, mask, prof, raster, p0, q0, p1, q1, &rejected, gain, adc, nbgmin, region, t))
//     intensity = t.intensity, variance = t.var;
#pragma once

#include "eval.hpp"
#include "limits.hpp"
#include "ravelt/geometry/integration_settings.hpp"

namespace rav::integrate {

// A track this long (box pixels) or longer is not followed: such a part is
// no longer a spot but a streak across its box.
inline constexpr float kTrackMaxLen = 24.0f;
// The least share of the spot's track (the standard profile moved along it)
// that the joined region must hold: the rest (beyond the box, or on pixels
// excluded for overlap) is made up from the profile, which serves only
// for a small remainder.
inline constexpr double kTrackMinKept = 0.8;

// The least share of the spot's track that the moved peak region (MOVEDSUM)
// must hold.
inline constexpr double kMovedMinKept = 0.5;

// The relative error of the share of the spot the moved region is taken to
// hold (the profile's shape and the predicted displacement), as a share of
// the part's intensity.
inline constexpr double kMovedShareErr = 0.02;

struct TrackSum {
  // the region's counts less the background plane under it, taken to the
  // whole track by the share kept
  double intensity = 0;
  double var = 0;    // its counting variance (gain times counts, the plane's error included)
  double varbg = 0;  // the part of var the background and the plane make
  double bg = 0;     // the plane's counts under the region, less the ADC offset
  // the share of the spot's track in the joined region and in the compact
  // peak region alone
  double kept = 0, compact_kept = 0;
  float rmsbg = 0;            // rms deviation of the background pixels from the plane
  float A = 0, B = 0, C = 0;  // the plane v = A p + B q + C (box pixels from the centre)
  int npk = 0, nbg = 0;       // pixels of the joined region, and of the background fitted
};

// Marks in region (npix entries: 1 in the joined region, else 0) the peak
// pixels of mask (> 0) and their copies moved by the offsets along the track
// from (p0, q0) to (p1, q1) (along the box's first axis p and its second q,
// in steps of at most a pixel, each rounded to whole pixels), leaving out
// those that fall beyond the box or on excluded pixels (mask 0: overlapped
// neighbours); fits the background plane by least squares on the background
// pixels of mask (< 0) outside the region and not in rej (1-based pixel
// numbers: the background evaluation's outliers), and sums the region less
// the plane (adc: the ADC offset counted per region pixel, taken off the
// background). The share of the track kept is that of prof (the standard
// profile, box order) moved along the track in equal steps. False, with
// nothing in out, when the track is kTrackMaxLen or longer, keeps less than
// kTrackMinKept of the spot, or leaves fewer background pixels than nbgmin
// or than the region holds. The background pixels the plane is fitted to
// are those the background evaluation kept, whose counting noise lies low
// on a low background by what it raised its own plane by (kept_offset,
// per pixel): they are taken that much higher, as its plane is, so that a
// region larger than the compact one does not gain that offset on each of
// its pixels.
bool TRACKSUM(const int* box, const int* mask, const int* prof, const geometry::Raster& r, float p0, float q0,
              float p1, float q1, const PixList* rej, float gain, float adc, int nbgmin, int* region, TrackSum& out,
              float readvar = 0.0f, float kept_offset = 0.0f);

// The compact peak region of mask moved as a whole by the part's mean
// displacement (dp, dq), rounded to whole pixels, for a part whose track
// cannot be summed: its spot lies away from the predicted position, and the
// unmoved region holds only the near end of it. Marks the moved region in
// region (pixels beyond the box or excluded left out), fits the plane and
// sums as TRACKSUM does, and takes the sum to the whole spot by the share of
// the track from (p0, q0) to (p1, q1) (prof moved along it) the region
// holds (kept; compact_kept: the unmoved region's share). False, with
// nothing in out, when the track is kTrackMaxLen or longer, the moved region
// holds less than kMovedMinKept of the track or no more than the unmoved
// one, or the background left is too small.
bool MOVEDSUM(const int* box, const int* mask, const int* prof, const geometry::Raster& r, float dp, float dq,
              float p0, float q0, float p1, float q1, const PixList* rej, float gain, float adc, int nbgmin,
              int* region, TrackSum& out, float readvar = 0.0f, float kept_offset = 0.0f);

// The summation over a peak region widened beyond the mask's (`region`,
// npix entries, 1 in it, left as given): the region summed less the plane
// fitted on the background pixels of mask outside it and not in rej, as
// TRACKSUM sums (kept and compact_kept 1). False, with nothing in out, when
// the background left is smaller than nbgmin or than the region.
bool REGIONSUM(const int* box, const int* mask, const geometry::Raster& r, const PixList* rej, float gain, float adc,
               int nbgmin, int* region, TrackSum& out, float readvar = 0.0f, float kept_offset = 0.0f);

// Whether the moved region's sum (MOVEDSUM's moved) errs less than the
// unmoved region's for a part of intensity I: the unmoved sum misses the
// share of the spot beyond its region ((1 - compact_kept) I, squared) on top
// of its counting variance var_unmoved, the moved one has its own variance
// (taken to the whole spot) and the error of the share it is scaled by
// (share_err I, squared). A weak part keeps the unmoved sum: the moved sum's
// extra noise (counted on other pixels, its plane fitted on fewer around it,
// taken up to the whole spot) outweighs the missing share it restores.
bool moved_sum_gains(const TrackSum& moved, double var_unmoved, double I, double share_err);

}  // namespace rav::integrate
