// The whole of a partial reflection from all its parts at once.
//
// A partial is recorded in parts on consecutive images, and each part is
// measured on its own image: its fit (or summation) y_i, of variance v_i,
// estimates what was recorded there. The plain sum S of the parts carries
// the counting noise of every part's background, however little of the
// reflection a part holds: the tails of the rocking curve add the noise of a
// whole peak region for a percent of the signal. The calculated fractions
// f_i (normalised to sum 1 over the set) tell how the reflection is shared
// among its parts, so the whole is estimated from all of them, each weighed
// by how much of it the part holds against its counting noise (the rocking
// curve as the profile along the rotation):
//   J = sum(f_i y_i / u_i) / sum(f_i^2 / u_i),  u_i = b_i + g_i f_i J,
// u_i the part's counting variance at its share of J (its background's b_i
// and the Poisson noise of its counts, g_i per count): weights taken from
// the parts' own values would fall as their counts rise and pull J low. A
// weak set's J leans on its main parts; a strong set's J is its plain sum.
// J carries the error of the fractions (an sd of frac_err each, their sum
// held at 1), which S does not have; the two are blended by their errors as
// a spot's fit and its summation are (fitblend.hpp):
//   I = J + lambda (S - J),  lambda = M / (M + Delta),  var = var J + lambda Delta,
// with M the variance the fractions' errors give J and Delta the excess of
// S's counting variance over J's; what the parts state beyond their counting
// variance (a detector error proportional to their counts) is the same for
// the estimate as for the plain sum, and is added to var as it stands.
// The parts are written so that they sum to I and each keeps its deviation
// from its calculated share of the plain sum (what a post-refinement or a
// check of the fractions reads from a set):
//   z_i = y_i + f_i (I - S),  sd_i^2 = v_i var I / var S,
// so that a scaling program that adds a set's parts gets I with its
// variance. FractionScatter estimates frac_err from the strong sets of a run
// (the scatter of their parts about their calculated shares beyond their
// counting noise).
//
// How to use:
//   std::vector<PartObs> obs = ...;          // the set's parts in order
//   std::vector<PartShare> share(obs.size());
//   scatter.add(obs);
//   const JointParts j = joint_parts(obs, scatter.sd(0.02), share);
//   if (j.ok) ... write share[i].z, share[i].sd for part i
#pragma once

#include <span>

namespace rav::integrate {

struct PartObs {
  double y = 0;  // the part's intensity
  double v = 0;  // its variance
  double f = 0;  // its calculated fraction of the whole reflection
  // its counting variance apart from its own counts, and the variance of
  // one count of its own (< 0: not known, the stated variance is used)
  double b = -1, g = -1;
};

struct PartShare {
  double z = 0;   // the part's share of the estimate of the whole
  double sd = 0;  // its standard deviation
};

struct JointParts {
  bool ok = false;    // false: no estimate (the parts are to be written as measured)
  double total = 0;   // estimate of the whole reflection (the sum of the shares)
  double var = 0;     // its variance
  double lambda = 0;  // the weight of the parts' plain sum, 0 ... 1
  double joint = 0;   // J
};

// The estimate of the whole from the parts, and each part's share of it
// (`out` as long as `parts`). Not ok (and `out` untouched) for fewer than two
// parts, a variance that is not positive, a fraction below 0, fractions
// summing to 0, or a value that is not finite.
JointParts joint_parts(std::span<const PartObs> parts, double frac_err, std::span<PartShare> out);

// The sd of the calculated fractions' errors from the sets of a run: each
// part of a set whose plain sum reaches kMinSignal times its SD adds its
// squared deviation from its share, less what its counting noise explains,
// over the set's squared sum (clipped at kMaxSq); sd() is the root of their
// mean, at least `floor`, and `floor` itself until kMinParts have come.
class FractionScatter {
 public:
  static constexpr double kMinSignal = 20.0;
  static constexpr double kMaxSq = 0.04;
  static constexpr long kMinParts = 100;
  void add(std::span<const PartObs> parts);
  double sd(double floor) const;
  void clear() { sum_ = 0, count_ = 0; }

 private:
  double sum_ = 0;
  long count_ = 0;
};

}  // namespace rav::integrate
