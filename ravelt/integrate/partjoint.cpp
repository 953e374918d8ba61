#include "partjoint.hpp"

#include <algorithm>
#include <cmath>

#include "fitblend.hpp"

namespace rav::integrate {

namespace {

bool usable(std::span<const PartObs> parts, double& F) {
  F = 0;
  if (parts.size() < 2) return false;
  for (const PartObs& p : parts) {
    if (!(p.v > 0) || !(p.f >= 0) || !std::isfinite(p.y) || !std::isfinite(p.v) || !std::isfinite(p.f)) return false;
    F += p.f;
  }
  return F > 0;
}

// The part's counting variance if it held `mean`: its background's and the
// Poisson noise of `mean` counts; the stated variance where the background
// is not known.
double counting(const PartObs& p, double mean) {
  if (!(p.b >= 0) || !(p.g >= 0)) return p.v;
  return std::max(p.b + p.g * std::max(mean, 0.0), 1e-6 * p.v);
}

}  // namespace

JointParts joint_parts(std::span<const PartObs> parts, double frac_err, std::span<PartShare> out) {
  JointParts j;
  double F = 0;
  if (!usable(parts, F) || out.size() < parts.size()) return j;
  const std::size_t n = parts.size();
  double S = 0, VS = 0;
  for (const PartObs& p : parts) {
    S += p.y;
    VS += p.v;
  }
  // J with each part's counting variance at its share of J (not at its own
  // value: weights that fall as a part's counts rise would pull J low), from
  // the plain sum on
  double J = S, sff = 0;
  for (int pass = 0; pass < 4; ++pass) {
    double sfy = 0;
    sff = 0;
    for (const PartObs& p : parts) {
      const double f = p.f / F, u = counting(p, f * J);
      sff += f * f / u;
      sfy += f * p.y / u;
    }
    if (!(sff > 0)) return j;
    J = sfy / sff;
  }
  // J = sum a_i y_i, of counting variance 1 / sff. Fraction errors d_i of sd
  // frac_err with sum d_i = 0 give J the error J sum a_i d_i, of variance
  // (frac_err J)^2 (sum a_i^2 - (sum a_i)^2 / n). The parts' stated
  // variance beyond their counting variance (a detector error, the shape of
  // the profile) is the same for J as for the plain sum: it is carried
  // through as it is, and the two are weighed by their counting noise.
  double sa = 0, saa = 0, VSc = 0, extra = 0;
  for (const PartObs& p : parts) {
    const double f = p.f / F, a = f / counting(p, f * J) / sff;
    sa += a;
    saa += a * a;
    const double e = std::max(0.0, p.v - counting(p, p.y));
    extra += e;
    VSc += p.v - e;
  }
  const double VJ = 1.0 / sff;
  const double spread = std::max(0.0, saa - sa * sa / static_cast<double>(n));
  const double scaled = frac_err * std::max(J, 0.0);
  const double M = scaled * scaled * spread;
  const double delta = std::max(VSc - VJ, kMinExcess * VSc);
  const double lambda = M + delta > 0 ? M / (M + delta) : 0.0;
  const double total = J + lambda * (S - J), var = VJ + lambda * delta + extra;
  if (!std::isfinite(total) || !std::isfinite(var)) return j;
  j.joint = J;
  j.lambda = lambda;
  j.total = total;
  j.var = var;
  // the shares: each part keeps its deviation from its calculated share of
  // the parts' plain sum, and the difference between the estimate and that
  // sum is shared by the fractions; the variances keep their proportions
  const double k = var / VS;
  for (std::size_t i = 0; i < n; ++i) {
    out[i].z = parts[i].y + parts[i].f / F * (total - S);
    out[i].sd = std::sqrt(parts[i].v * k);
  }
  j.ok = true;
  return j;
}

void FractionScatter::add(std::span<const PartObs> parts) {
  double F = 0;
  if (!usable(parts, F)) return;
  double S = 0, VS = 0;
  for (const PartObs& p : parts) {
    S += p.y;
    VS += p.v;
  }
  // only sets whose counting noise leaves their fractions' errors visible
  if (!(S > 0) || S * S < kMinSignal * kMinSignal * VS) return;
  const double n = static_cast<double>(parts.size());
  for (const PartObs& p : parts) {
    // r = y - f S has the expected square (d I)^2 (1 - 1/n) + v (1 - f)^2
    // + f^2 (VS - v), d the fraction's error
    const double f = p.f / F, r = p.y - f * S;
    const double noise = p.v * (1 - f) * (1 - f) + f * f * (VS - p.v);
    const double x = (r * r - noise) / (S * S * (1 - 1 / n));
    sum_ += std::clamp(x, -kMaxSq, kMaxSq);
    ++count_;
  }
}

double FractionScatter::sd(double floor) const {
  if (count_ < kMinParts) return floor;
  return std::sqrt(std::max(floor * floor, sum_ / static_cast<double>(count_)));
}

}  // namespace rav::integrate
