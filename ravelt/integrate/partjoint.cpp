#include "partjoint.hpp"

#include <algorithm>
#include <cmath>

#include "fitblend.hpp"

namespace rav::integrate {

JointParts joint_parts(std::span<const PartObs> parts, double frac_err, std::span<PartShare> out) {
  JointParts j;
  const std::size_t n = parts.size();
  if (n < 2 || out.size() < n) return j;
  double F = 0;
  for (const PartObs& p : parts) {
    if (!(p.v > 0) || !(p.f >= 0) || !std::isfinite(p.y) || !std::isfinite(p.v) || !std::isfinite(p.f)) return j;
    F += p.f;
  }
  if (!(F > 0)) return j;
  // the normal sums of the whole: sum f^2 / v and sum f y / v (f normalised)
  double sff = 0, sfy = 0, S = 0, VS = 0;
  for (const PartObs& p : parts) {
    const double f = p.f / F;
    sff += f * f / p.v;
    sfy += f * p.y / p.v;
    S += p.y;
    VS += p.v;
  }
  if (!(sff > 0)) return j;
  const double J = sfy / sff, VJ = 1.0 / sff;
  // J = sum a_i y_i, a_i = (f_i / v_i) / sff; fraction errors d_i of sd
  // frac_err with sum d_i = 0 give J the error J sum a_i d_i, of variance
  // (frac_err J)^2 (sum a_i^2 - (sum a_i)^2 / n)
  double sa = 0, saa = 0;
  for (const PartObs& p : parts) {
    const double a = p.f / F / p.v / sff;
    sa += a;
    saa += a * a;
  }
  const double spread = std::max(0.0, saa - sa * sa / static_cast<double>(n));
  const double scaled = frac_err * std::max(J, 0.0);
  const double M = scaled * scaled * spread;
  const double delta = std::max(VS - VJ, kMinExcess * VS);
  const double lambda = M + delta > 0 ? M / (M + delta) : 0.0;
  const double total = J + lambda * (S - J), var = VJ + lambda * delta;
  if (!std::isfinite(total) || !std::isfinite(var)) return j;
  j.joint = J;
  j.lambda = lambda;
  j.total = total;
  j.var = var;
  // the shares: each part keeps its deviation from its calculated share of
  // the parts' plain sum, and the difference between the estimate and that
  // sum is shared by the fractions; the variances keep their proportions
  const double k = VS > 0 ? var / VS : 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    out[i].z = parts[i].y + parts[i].f / F * (total - S);
    out[i].sd = std::sqrt(parts[i].v * k);
  }
  j.ok = true;
  return j;
}

}  // namespace rav::integrate
