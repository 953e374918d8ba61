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
  double piece_sum = 0;  // well-measured partial pieces (partiality tables)
  int piece_count = 0;
};

// The smaller table set of the anomalous differences, symmetry operators
// and special classes: overall, by intensity, by resolution.
struct Stat3 {
  bin_par total;
  std::vector<bin_par> y, s;
};

// Partiality-ratio bins: sum of (I / merged) / p and the count.
struct bin_par_2 {
  double sum = 0;
  int n_terms = 0;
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
  // `oper`: per full the operator that reduces its indices (-1 unknown).
  void add_reflection(const ScaleJob& job, float mean, float error, float d,
                      const std::vector<full_reflex>& fulls, int n_used, const int* reduced,
                      const std::vector<int>& oper);
  // Two merged Friedel mates of one reflection.
  void add_anomalous_pair(float I1, float s1, float I2, float s2, float d);
  // One well-measured partial piece: calculated partiality, corrected
  // intensity over the merged one, the piece's intensity, d and frame.
  void add_partial_piece(const ScaleJob& job, float p, float ratio, float I, float d, int frame);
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
  std::vector<bin_par> part_toler_;             // 48 bins of sum of partialities - 1
  std::vector<std::vector<bin_par>> fr_vs_fr_;  // per frame a row of frame bins
  Stat3 cross_;                                 // anomalous differences
  std::vector<Stat3> sym_, spec_;
  std::vector<std::vector<ShellCounts>> spec_shells_;
  std::vector<float> lim_y2_;
  std::vector<bin_par_2> p2_p_, p2_y_, p2_s_, p2_fr_;
  Stat3 make_stat3() const;
  void add_stat3(Stat3& t, float I, float sigma, float Y, float d, float ybin_value);
  void print_stat3(std::FILE* log, Stat3& t, bool wide, bool with_y, bool with_s);
};

void update_table(bin_par& b, float I, float sigma, float Y);
void tally_table(bin_par& b);
// 1 when (h, k, l) satisfies special condition c (0 to 15), else 0.
int spec_hkl_test(int h, int k, int l, int c);
extern const char* const SPEC_LABELS[16];

void print_table_rej(const ScaleJob& job, const std::vector<int>& ref_per_frame);

}  // namespace kyp::scaling
