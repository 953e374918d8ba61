// Averaging of kyp_merge: the output pass (merged intensities,
// "non_merged.hkl", rejection counters) and the statistics pass, both
// walking "SORTED_REF" one symmetry-independent reflection at a time.
#pragma once

#include <vector>

#include "job.hpp"
#include "statistics.hpp"

namespace kyp::scaling {

// One group handed to the robust mean.
struct MeanResult {
  float mean = 0, error = 0, spread = 0;
  int flag = 2, used = 0;
};
float get_zcrit(int m);
// Robust weighted mean of the entries whose flag is below 2; outlier marks
// are set (and the entry's error negated) for rejected entries.
MeanResult estimate_mean(const sw_aver& aver, std::vector<full_reflex>& entries,
                         const std::vector<int>& entry_flags, std::vector<int>& outlier,
                         std::FILE* log);

// Runs pass 0 (output) or 1 (statistics). Pass 0 fills `sums` for pass 1.
// Pass 2 writes nothing: it gathers the fulls of every reflection measured
// more than once into `mates` (for the error model).
// With `free_only` pass 2 takes only the free reflections (job.free_set).
void dfa(ScaleJob& job, int pass, PassSums& sums, MateData* mates = nullptr,
         bool free_only = false);

// The mates of the free reflections (job.free_set) under the present
// parameters, each reflection with its resolution.
MateData free_set_mates(ScaleJob& job);

// With "KYP_Scale_Error_Model = Y": the error model fitted anew to the
// mates under the present scale factors (job.errmod), logged.
void refit_error_model(ScaleJob& job);

}  // namespace kyp::scaling
