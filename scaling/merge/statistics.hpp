// Agreement statistics of the merged reflections: R1, R2, RW, Z and
// redundancy overall, by intensity, by intensity/error, by resolution and
// by frame; completeness and I/sigma per resolution shell; rejected
// observations per frame.
#pragma once

#include <vector>

#include "job.hpp"

namespace kyp::scaling {

struct bin_par {
  double r_fac_1_num = 0, r_fac_1_den = 0, r_fac_2_num = 0, r_fac_2_den = 0, r_fac_w_num = 0,
         r_fac_w_den = 0, z_num = 0, z_den = 0, y_sum = 0;
  int n_terms = 0, n_means = 0;
  double redund = 0;
};

// Running values of the output pass that the statistics pass bins by.
struct PassSums {
  double y_sum = 0;  // merged intensities of accepted reflections
  int y_count = 0;
  float y_min = 0, y_max = 0;
  float d_min = 0, d_max = 0;
  int d_count = 0;
};

struct ShellCounts {
  int redun[9] = {};  // 1, 2, 3, 4, 5-6, 7-8, 9-10, 11-20, >20 fulls
  int isig[8] = {};   // I/sigma below 0, 1, 2, 3, 5, 10, 20, not below 20
  int total = 0;
};

class Statistics {
 public:
  Statistics(const ScaleJob& job, const PassSums& sums);
  // One accepted reflection: its merged mean, error and resolution and its
  // usable fulls (outliers carry a negative error).
  void add_reflection(const ScaleJob& job, float mean, float error, float d,
                      const std::vector<full_reflex>& fulls, int n_used, const int* reduced);
  void print(const ScaleJob& job);

  bin_par total;  // exposed for tests

 private:
  int nbins_y_ = 0, nbins_s_ = 0;
  std::vector<float> lim_y_, lim_s_;
  std::vector<bin_par> y_, q_, s_, fr_;
  std::vector<ShellCounts> shells_;
  std::vector<int> expected_;
  std::vector<int> frame_seen_;  // reflection counter per frame for n_means
  int reflection_no_ = 0;
};

void update_table(bin_par& b, float I, float sigma, float Y);
void tally_table(bin_par& b);
void print_table_rej(const ScaleJob& job, const std::vector<int>& ref_per_frame);

}  // namespace kyp::scaling
