// The scaling job: every setting of the control file and the per-run state
// of kyp_merge, filled by read_scale_inp and passed explicitly to every step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "error_model.hpp"
#include "exchange_files.hpp"
#include "kyp_merge_struct.hpp"
#include "partiality.hpp"
#include "run_outputs.hpp"
#include "symmetry.hpp"

namespace kyp::scaling {

inline constexpr int MAX_NAME = 100;          // file names of the control file
inline constexpr int MAX_FRAME_NAME = 99;     // frame names of the frame list
inline constexpr int MAX_DIR = 63;            // output directory (log text within 85)
inline constexpr int MAX_INPUT_DIR = 64;
// The trial refinements of the scale and B factors: the symmetry-independent
// reflections are dealt into FREE_SET_FOLDS disjoint free sets, each left out
// of one trial in turn.
inline constexpr int FREE_SET_FOLDS = 5;
// The refined scale and B factors are kept only when they lower the mean
// squared normalised deviation of the free sets' inner and outer halves by
// more than this fraction.
inline constexpr double FREE_SET_MARGIN = 0.02;

// One trial's figures: the mean squared normalised deviation of its free
// set's mates with the trial's refined factors (r) and with the start values
// (k), over all of them and over their inner and outer halves (split at the
// median resolution).
struct FreeSetFigures {
  double r_all = 0, k_all = 0, r_in = 0, k_in = 0, r_out = 0, k_out = 0;
};
// A free set the trial's factors describe worse than the start values do:
// the trials end there, and the factors keep their start values.
inline bool free_set_described_worse(const FreeSetFigures& f) { return !(f.r_all < f.k_all); }
// After trials none of whose sets was described worse: the refined factors
// are kept when the inner halves, taken over all the sets, and the outer
// halves likewise are each described better by more than the margin. (Set
// by set a half of a run with few mates holds a dozen reflections, one or
// two of which turn its figure.)
inline bool free_sets_keep_refined(const std::vector<FreeSetFigures>& sets) {
  double r_in = 0, k_in = 0, r_out = 0, k_out = 0;
  for (const FreeSetFigures& f : sets) {
    if (free_set_described_worse(f)) return false;
    r_in += f.r_in, k_in += f.k_in, r_out += f.r_out, k_out += f.k_out;
  }
  return !sets.empty() && r_in < (1 - FREE_SET_MARGIN) * k_in && r_out < (1 - FREE_SET_MARGIN) * k_out;
}

// The free set of the n-th symmetry-independent reflection of "SORTED_REF"
// (counting from 1): a scrambled deal, so that no free set falls in step
// with a cycle's every-n-th reflection or with the file's index order.
inline int free_set_of(int n) {
  std::uint32_t x = static_cast<std::uint32_t>(n) * 0x9E3779B1u;
  x ^= x >> 15;
  x *= 0x85EBCA77u;
  x ^= x >> 13;
  return static_cast<int>(x % FREE_SET_FOLDS);
}
// The error of a piece's calculated fraction (see ScaleJob).
inline constexpr double PIECE_FRACTION_ERROR = 0.075;
// The mean of a reflection with pieces entering one by one and the pieces'
// weights (whose fraction errors follow the mean) are taken together through
// at most this many further passes, until the mean moves by less than the
// tolerance (relative).
inline constexpr int PIECE_MEAN_PASSES = 10;
inline constexpr double PIECE_MEAN_TOLERANCE = 1e-3;
// A set inside its frame group whose calculated fractions add up to less
// than 1 less this is short of a part, however its parts are numbered (at
// the group's first and last frame any shortfall makes it short).
inline constexpr double SHORT_SET_FRACTION = 0.1;
// The absolute error of a piece's part of its complete sum, from the
// errors of the set's calculated fractions (see ScaleJob).
inline constexpr double SHARE_FRACTION_ERROR = 0.045;
// A complete sum tells how it is shared over its frames only where its raw
// total stands this many sigmas above zero.
inline constexpr double SHARE_MIN_SIGNAL = 3;

struct switch_board {
  int file_type = 0, sort = 0, combine = 0, scale = 0, post_ref = 0, nsteps_ref = 0;
  int border_check = 1, aver = 0, stat = 0, init = 1, init_om = 1, lat = 1, crystal_system = 0;
  int anom = 0, rej_file = 0, number_of_conditions = 0;
  float sigma_crit = 2.0f;
  int scale_restr = 0, postref_restr = 0;
  std::string inp_dir, out_dir;
  int print_iter = 0, print_non_merged = 1;
};

struct sw_aver {
  int addp = 0, calcp = 0, down_weight = 0, rej = 0, weight = 0;
  float sigma_crit = 0, part_toler = 0, part_lim = 0;
  float coef[6] = {0, 0, 0, 0, 0, 0};
  float res_limits[2] = {0, 10000};
};

struct stat_info {
  int key = 0, nbins = 0;
};

struct restraint {
  float scale = 0, B = 0, mos = 0, rot = 0;  // widths (sigmas); 0 = not restrained
};

struct smoothing {
  int scale = 0, B = 0;
};

struct ScaleJob {
  std::FILE* log = stdout;
  switch_board sb;
  std::vector<frame> frames;
  all_groups frame_groups;
  frame_affiliation aff;
  std::vector<sw> refine;  // scaling cycles, then post-refinement cycles
  sw_aver aver;
  stat_info stat_y, stat_q, stat_s, stat_fr, stat_t, stat_p, stat_print, stat_sym, stat_anom,
      stat_spec_hkl;
  std::vector<int> spec_conditions;
  int fixed_frames = 0;
  PointGroup pg;
  symop spgr;
  std::string start_file, rej_list_name, rej_out_name, hkl_out_name, cycle_name;
  float allowance = 0, threshold = 0;
  restraint restr;
  smoothing smooth;
  refinement_results ref_res;
  std::vector<float> phi_1s, phi_2s, lambdas, deltas;
  std::vector<rejection_type> table_rej;
  std::vector<auxiliary_matrices> aux;
  std::vector<FrameRotations> rots;  // per frame, once the angles are known
  PartialityEnv env;
  // "KYP_Scale_Error_Model = Y": the sigmas follow the scatter of the mates
  // (fitted before each iteration and before the averaging).
  bool error_model_key = false;
  ErrorModel errmod;
  // The free set (free_set_of, singles included) left out of the least
  // squares while this is 0 or more: the reflections that tell whether the
  // refined scales describe the data better than the start values.
  int free_set = -1;
  bool in_free_set(int n) const { return free_set >= 0 && free_set_of(n) == free_set; }
  // The absolute error of the integration program's calculated fraction of
  // a piece, with which a piece of an incomplete set enters the scaling
  // cycles on its own (0: the sums alone, and no parts of them either).
  double piece_fraction_error = PIECE_FRACTION_ERROR;
  // The absolute error, from the calculated fractions, of a piece's part
  // of its complete sum (the rows that tell how a sum is shared over its
  // frames; 0 leaves them out).
  double share_fraction_error = SHARE_FRACTION_ERROR;
  // Every file the run writes (except its log) goes through here and is
  // renamed into place only when the run succeeds.
  StagedOutputs outputs;

  int nframes() const { return static_cast<int>(frames.size()); }
  // The frame's rotation matrices, or null before they are set.
  const FrameRotations* rotations(int f) const {
    return f >= 0 && f < static_cast<int>(rots.size()) ? &rots[f] : nullptr;
  }
};

// Thrown once the message of a stop is written to the log; main puts the
// message on standard error and into "POST_ERROR" and exits with `status`.
struct JobStop {
  int status;
  std::string message;
};

// Writes `text` to the log (and to `also`, when given) and stops the run.
[[noreturn]] void stop_job(std::FILE* log, const std::string& text, std::FILE* also = nullptr);
// Opens `path` for writing under its staged temporary (job.outputs);
// stops the run with "ERROR: cannot open <what> <path>" when it cannot.
std::FILE* open_output(ScaleJob& job, const std::string& path, const std::string& what);
// Flushes and closes an output opened by open_output (null is passed
// over); a failed write stops the run naming the file.
void close_output(ScaleJob& job, std::FILE*& f, const std::string& path);
// printf into a string.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads the control file into the job (echoing every setting to the log);
// a file longer than MAX_CONTROL_FILE_BYTES is refused, naming it.
inline constexpr std::size_t MAX_CONTROL_FILE_BYTES = 16u << 20;
void read_scale_inp(const std::string& path, ScaleJob& job);

// Output directory followed by a name; the joined path is checked against
// nothing (paths are strings), the parts were checked when read.
std::string attach_path(const std::string& dir, const std::string& name);
// "SORTED_REF" of the output directory as this run reads it: its temporary
// while a run that sorts its own frames has not finished.
std::string sorted_ref_path(const ScaleJob& job);

// "\n", 58 asterisks, "\n\n", title, "\n\n", 58 asterisks, "\n\n\n".
void banner(std::FILE* out, const char* title);
void print_time(std::FILE* log);
// 1/|A h|.
float get_resolution(const matrix_3x3& a, int h, int k, int l);
int resolution_test(const float* limits, float d);
// Status of one observation: 0, 1 (weak) or 2 (not predicted).
void flags(int code, int& status, float intensity, float error, float cutoff);
int el_status(int code);
// Stops (JobStop, message on the log) when an observation names a frame
// outside the frame list.
void check_frames_listed(const ScaleJob& job, const std::vector<reflection>& list);

}  // namespace kyp::scaling
