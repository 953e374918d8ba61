/*
 * Measures how far symmetry mates scatter against their sigmas, and fits an intensity-dependent
 * factor that brings that scatter to unit spread. Each path starts from one helper that turns the
 * grouped observations into normalised deviations sorted by reflection mean, so equal-count bins
 * are plain index ranges. The fit alternates between measuring the spread per bin and scaling the
 * factors at its knots, and the resulting model can be passed back to get binned statistics.
 * Splitting by resolution yields data in the same layout, ready for the same calls.
 */
#include "error_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kyp::scaling {

namespace {

// One observation against the weighted mean of its mates.
struct Deviation {
  double mean;  // the reflection's mean
  double var;   // the observation's variance before the model
  double z2;    // squared normalised deviation under the model
};

constexpr double OUTLIER_Z2 = 36;  // deviations past 6 are not the model's

// Each observation is compared with the mean of the others, not with a mean that includes itself,
// which would pull the deviation towards zero. Reflections with a single observation have no mates
// and add nothing.
void deviations(const MateData& d, const ErrorModel& m, std::vector<Deviation>& out) {
  out.clear();
  std::vector<double> v;
  for (int r = 0; r < d.reflections(); ++r) {
    const int a = d.start[r], b = d.start[r + 1];
    if (b - a < 2) continue;
    // the mean first with the variances before the model, then with the
    // model's at that mean
    double w = 0, wi = 0;
    for (int j = a; j < b; ++j) w += 1.0 / d.variance[j], wi += d.intensity[j] / d.variance[j];
    const double m0 = wi / w;
    v.assign(b - a, 0);
    w = wi = 0;
    for (int j = a; j < b; ++j) {
      v[j - a] = m.variance(d.variance[j], m0);
      w += 1.0 / v[j - a];
      wi += d.intensity[j] / v[j - a];
    }
    const double mean = wi / w;
    for (int j = a; j < b; ++j) {
      const double vj = v[j - a];
      // Taking the observation's own weight out of the sums gives the others' mean without a
      // second loop. Intensities 10 and 14 with variance 4 each give w = 0.5 and wi = 6; for the
      // first, rest = 0.25, others = 14 and z2 = 16 / 8 = 2.
      const double rest = w - 1.0 / vj;
      if (!(rest > 0)) continue;
      const double others = (wi - d.intensity[j] / vj) / rest, vo = 1.0 / rest;
      const double dev = d.intensity[j] - others;
      out.push_back({mean, d.variance[j], dev * dev / (vj + vo)});
    }
  }
  std::sort(out.begin(), out.end(),
            [](const Deviation& x, const Deviation& y) { return x.mean < y.mean; });
}

}  // namespace

std::vector<DeviationBin> mate_deviations(const MateData& d, const ErrorModel& model, int bins) {
  std::vector<Deviation> dev;
  deviations(d, model, dev);
  std::vector<DeviationBin> out;
  const int n = static_cast<int>(dev.size());
  if (n == 0 || bins < 1) return out;
  for (int b = 0; b < bins; ++b) {
    // The 64-bit product keeps n * b from overflowing. Ten deviations in 3 bins split as 0-3, 3-6
    // and 6-10; with more bins than deviations some ranges are empty and are skipped.
    const int lo = int(std::int64_t(n) * b / bins), hi = int(std::int64_t(n) * (b + 1) / bins);
    if (hi <= lo) continue;
    DeviationBin x;
    x.mean_lo = dev[lo].mean;
    x.mean_hi = dev[hi - 1].mean;
    double s = 0;
    for (int i = lo; i < hi; ++i)
      if (dev[i].z2 <= OUTLIER_Z2) s += dev[i].z2, ++x.n;
    // The spread is taken about zero, so a systematic offset counts too.
    x.sd = x.n > 0 ? std::sqrt(s / x.n) : 0;
    out.push_back(x);
  }
  return out;
}

double mate_chi2(const MateData& d) {
  std::vector<Deviation> dev;
  deviations(d, ErrorModel{}, dev);
  double s = 0;
  // Outliers are capped here, not dropped as in the binned spread, so they still raise the result.
  for (const Deviation& x : dev) s += std::min(x.z2, OUTLIER_Z2);
  return dev.empty() ? 0 : s / double(dev.size());
}

MateData mates_by_resolution(const MateData& d, double d_cut, bool outer) {
  MateData out;
  for (int r = 0; r < d.reflections() && r < static_cast<int>(d.resolution.size()); ++r) {
    // With d_cut = 2.0, a reflection at exactly 2.0 goes to the outer set.
    if ((d.resolution[r] <= d_cut) != outer) continue;
    out.begin_reflection();
    for (int j = d.start[r]; j < d.start[r + 1]; ++j) {
      out.intensity.push_back(d.intensity[j]);
      out.variance.push_back(d.variance[j]);
    }
    out.end_reflection();
    out.resolution.push_back(d.resolution[r]);
  }
  return out;
}

double median_resolution(const MateData& d) {
  if (d.resolution.empty()) return 0;
  // nth_element reorders its input, so it works on a copy.
  std::vector<float> r = d.resolution;
  const std::size_t m = (r.size() - 1) / 2;  // the lower middle of an even count
  std::nth_element(r.begin(), r.begin() + m, r.end());
  return r[m];
}

double ErrorModel::factor_at(double mean) const {
  if (knot.empty()) return 1;
  const double t = std::asinh(mean);
  if (t <= knot.front()) return factor.front();
  if (t >= knot.back()) return factor.back();
  // The two returns above keep k between 1 and the last index. For knots 2 and 4 with factors 1
  // and 0.5, t = 3 gives 0.75.
  const std::size_t k = std::upper_bound(knot.begin(), knot.end(), t) - knot.begin();
  const double u = (t - knot[k - 1]) / (knot[k] - knot[k - 1]);
  return factor[k - 1] + u * (factor[k] - factor[k - 1]);
}

ErrorModel fit_error_model(const MateData& d) {
  ErrorModel m;
  std::vector<Deviation> dev;
  deviations(d, m, dev);
  const int n = static_cast<int>(dev.size());
  if (n < ERROR_MODEL_MIN_MATES) return m;
  const int bins = std::max(1, std::min(ERROR_MODEL_BINS, n / 50));
  auto edge = [&](int b) { return int(std::int64_t(n) * b / bins); };
  // knots at the bins' middles (the deviations are sorted by the mean,
  // which the model does not change); equal middles are merged
  for (int b = 0; b < bins; ++b) {
    const double t = std::asinh(dev[(edge(b) + edge(b + 1) - 1) / 2].mean);
    if (m.knot.empty() || t > m.knot.back() + 1e-9) {
      m.knot.push_back(t);
      m.factor.push_back(1);
    }
  }
  // Must be set before deviations are recomputed, since variance() ignores the factors while the
  // model is off.
  m.on = true;
  for (int iter = 0; iter < 12; ++iter) {
    if (iter > 0) deviations(d, m, dev);
    bool settled = true;
    std::size_t k = 0;
    for (int b = 0; b < bins; ++b) {
      double s = 0;
      int c = 0;
      for (int i = edge(b); i < edge(b + 1); ++i)
        if (dev[i].z2 <= OUTLIER_Z2) s += dev[i].z2, ++c;
      const double t = std::asinh(dev[(edge(b) + edge(b + 1) - 1) / 2].mean);
      while (k + 1 < m.knot.size() && m.knot[k] < t - 1e-9) ++k;
      if (c == 0) continue;
      const double sd = std::sqrt(s / c);
      settled = settled && std::fabs(sd - 1) < 0.002;
      // Deviations shrink as the factor grows, so a spread of 2 at factor 0.5 moves it to 1.
      // Interpolation lets neighbouring knots affect a bin, hence the repeated passes.
      m.factor[k] = std::clamp(m.factor[k] * sd, ERROR_MODEL_MIN_FACTOR, ERROR_MODEL_MAX_FACTOR);
    }
    if (settled) break;
  }
  return m;
}

}  // namespace kyp::scaling
