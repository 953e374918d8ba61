// The error model of kyp_merge: the integration program's sigmas rescaled so
// that symmetry mates scatter as their sigmas say. The sigma of a full
// reflection (in the units of its corrected intensity) becomes
//   sigma' = f(<I>) sigma,
// <I> its reflection's mean and f a factor that follows the intensity: it is
// fitted so that the normalised deviations of the mates have unit spread in
// every bin of their reflections' mean, and runs linearly in log <I> from
// the middle of one bin to the next (flat beyond the first and last). The
// integration program's sigmas carry an error model of their own (a part
// proportional to each part's intensity) that need not match the data: f
// takes away where it claims too much and adds where too little.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kyp::scaling {

// f stays within these (sigma' is never taken below a fiftieth of sigma).
// The floor lies well below what data reach: the sigmas of strong
// reflections can carry a part proportional to the intensity that is ten
// times or more what their mates scatter by, and a floor at that level
// would leave them too large (their deviations spread by less than 1).
inline constexpr double ERROR_MODEL_MIN_FACTOR = 0.02;
inline constexpr double ERROR_MODEL_MAX_FACTOR = 4.0;
// The weights of the refinement of the frames' factors take f no lower than
// this: the mates of the strongest reflections agree far better than their
// sigmas say, yet they share errors that their agreement does not show (of
// the partiality, of the frame's own factors), and weights that follow f all
// the way down let a few of them set the scales.
inline constexpr double ERROR_MODEL_MIN_WEIGHT_FACTOR = 0.1;
// Fewer deviations of mates than this leave the model off.
inline constexpr int ERROR_MODEL_MIN_MATES = 100;
// The bins of the fit (fewer where there are fewer than 50 deviations a bin).
inline constexpr int ERROR_MODEL_BINS = 20;

struct ErrorModel {
  bool on = false;
  // f at the knots: asinh of each bin's middle mean intensity (the log of
  // twice it for strong reflections, smooth through 0), ascending
  std::vector<double> knot, factor;
  double factor_at(double mean) const;
  // The model's variance of an observation of variance `var` whose
  // reflection has the mean `mean` (var itself while the model is off).
  double variance(double var, double mean) const {
    if (!on) return var;
    const double f = factor_at(mean);
    return f * f * var;
  }
  // The variance that weights an observation in the refinement of the
  // frames' factors: the model's, but never below ERROR_MODEL_MIN_WEIGHT_FACTOR
  // squared times var.
  double weight_variance(double var, double mean) const {
    if (!on) return var;
    const double f = std::max(factor_at(mean), ERROR_MODEL_MIN_WEIGHT_FACTOR);
    return f * f * var;
  }
};

// The fulls of every reflection measured more than once: intensity and
// variance (after the frames' corrections), reflection by reflection.
struct MateData {
  std::vector<float> intensity, variance;
  std::vector<int> start;  // first entry of each reflection; one more at the end
  std::vector<float> resolution;  // d of each reflection (when the pass records it)
  void begin_reflection() {
    if (start.empty()) start.push_back(0);
  }
  void end_reflection() { start.push_back(static_cast<int>(intensity.size())); }
  int reflections() const { return start.empty() ? 0 : static_cast<int>(start.size()) - 1; }
};

// One bin of the normalised deviations of mates, by the reflections' mean.
struct DeviationBin {
  double mean_lo = 0, mean_hi = 0;
  int n = 0;
  double sd = 0;  // spread of (I_j - <I>_others) / sqrt(var_j + var_others)
};

// The normalised deviations of the mates under `model`, in `bins` bins of
// equal count by the reflection's mean (outliers past 6 are left out).
std::vector<DeviationBin> mate_deviations(const MateData& d, const ErrorModel& model, int bins);

// The mean squared normalised deviation of the mates under their own
// variances, each deviation counted at most to 6 (0 without mates).
double mate_chi2(const MateData& d);

// The reflections of `d` whose resolution is above (`outer` false) or at
// most (`outer` true) `d_cut`: the mates of the inner and the outer shells.
MateData mates_by_resolution(const MateData& d, double d_cut, bool outer);
// The median resolution of the reflections of `d` (the lower middle of an
// even count; 0 when none recorded).
double median_resolution(const MateData& d);

// Fits f to `d`; off when there are fewer than ERROR_MODEL_MIN_MATES
// deviations.
ErrorModel fit_error_model(const MateData& d);

}  // namespace kyp::scaling
