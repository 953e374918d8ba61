// kyp_merge's own sorting: DENZO ".x" integration files of the frames are
// read, reindexed into their group's setting, reduced, classified and
// sorted; batches of at most ten frames are combined into TEMP_n files,
// which are merged into "SORTED_REF".
#pragma once

#include <string>
#include <vector>

#include "job.hpp"

namespace kyp::scaling {

inline constexpr int MAX_FRAMES_IN_BATCH = 10;

// State of the automatic reindexing, kept from frame to frame.
struct ReindexState {
  float ref_inverse[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float offset[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // identity until an offset is chosen
  float prev_end = 0;
  float running_angle = 0;
  long sorted = 0, not_predicted = 0;
};

// T = R A with every element within the allowance of its nearest integer
// (then replaced by it); the summed distances, or -1 when an element is not.
float get_transformation_matrix(const float* R, const float* A, float* T, float allowance);
void reindex_hkl(const float* T, int& h, int& k, int& l);
// 1 when the space group forbids (h, k, l).
int symabs(int h, int k, int l, const symop& s);
int num_files_in_batch(int b, int F);

// Sorts frame f's integration file (writing its "INFO.lst" block); the
// records come back in sorted order with their frame set.
std::vector<reflection> sort_integration_file(ScaleJob& job, int f, ReindexState& st,
                                              std::FILE* info);
// Writes TEMP_<n> from one batch's sorted lists (systematic absences +10).
void create_combine_files(ScaleJob& job, const std::vector<std::vector<reflection>>& lists, int n);
// Merges TEMP_0 .. TEMP_<count-1> into "SORTED_REF" and removes them.
void merge_combine_files(ScaleJob& job, int count);

}  // namespace kyp::scaling
