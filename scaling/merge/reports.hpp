// Refinement reports of kyp_merge: initial values, per-iteration tables in
// the log, the cycle file, and the cell groups before and after grouping.
#pragma once

#include "job.hpp"

namespace kyp::scaling {

void print_initial_values(const ScaleJob& job);
// cycle, iteration from 0; o: the cycle refines rotations or cell.
void print_refinement_results(const ScaleJob& job, int cycle, int iteration, const sw& c, int o,
                              std::FILE* cycle_file, double chi2, float rfactor);
void print_orientation_matrices(const ScaleJob& job);
void print_old_param(const ScaleJob& job, int group, int first, int last);
void print_new_param(const ScaleJob& job, int group, int first, int last);

}  // namespace kyp::scaling
